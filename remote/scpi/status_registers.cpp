/*
 * Keeps the instrument's status registers and works out the status byte from them on demand. New
 * conditions pass through a group's transition filters into its event register, where bits stay
 * latched until they are taken or cleared. Taking events returns and empties a register in one
 * call, so a second read sees only what happened since. The status byte stores nothing: it
 * combines latched events, their enable masks and two facts supplied by the caller.
 */
#include "status_registers.h"

namespace scpi {

namespace {

// Where each group's summary goes in the status byte.
struct GroupSummary {
    StatusGroup group;
    uint8_t statusByteBit;
};
const GroupSummary GROUP_SUMMARIES[] = {
    {StatusGroup::Operation, STB_OPER},
    {StatusGroup::Questionable, STB_QUES},
};

}  // namespace

uint8_t StatusRegisters::TakeEvents()
{
    const uint8_t value = esr_;
    esr_ = 0;
    return value;
}

void StatusRegisters::SetCondition(StatusGroup group, uint16_t condition)
{
    StatusRegister& reg = groups_[Index(group)];
    condition &= STATUS_REGISTER_BITS;
    // With the preset filters, going from 0x0008 to 0x0100 gives rising 0x0100 and falling 0x0008,
    // and only 0x0100 is latched. Both need the old condition, so it is replaced last.
    const uint16_t rising = static_cast<uint16_t>(condition & ~reg.condition);
    const uint16_t falling = static_cast<uint16_t>(reg.condition & ~condition);
    reg.event |= static_cast<uint16_t>((rising & reg.positive) | (falling & reg.negative));
    reg.condition = condition;
}

// Later SetCondition calls compare against this value, so a bit already set here is not taken as
// rising.
void StatusRegisters::StartCondition(StatusGroup group, uint16_t condition)
{
    groups_[Index(group)].condition = condition & STATUS_REGISTER_BITS;
}

uint16_t StatusRegisters::TakeGroupEvents(StatusGroup group)
{
    StatusRegister& reg = groups_[Index(group)];
    const uint16_t value = reg.event;
    reg.event = 0;
    return value;
}

void StatusRegisters::SetGroupEnable(StatusGroup group, uint16_t mask)
{
    groups_[Index(group)].enable = mask & STATUS_REGISTER_BITS;
}

void StatusRegisters::SetPositiveTransitions(StatusGroup group, uint16_t mask)
{
    groups_[Index(group)].positive = mask & STATUS_REGISTER_BITS;
}

void StatusRegisters::SetNegativeTransitions(StatusGroup group, uint16_t mask)
{
    groups_[Index(group)].negative = mask & STATUS_REGISTER_BITS;
}

uint8_t StatusRegisters::StatusByte(bool errorQueueNotEmpty, bool messageAvailable) const
{
    uint8_t value = 0;
    for (const GroupSummary& summary : GROUP_SUMMARIES) {
        const StatusRegister& reg = groups_[Index(summary.group)];
        if ((reg.event & reg.enable) != 0)
            value |= summary.statusByteBit;
    }
    if (errorQueueNotEmpty)
        value |= STB_EAV;
    if (messageAvailable)
        value |= STB_MAV;
    if ((esr_ & ese_) != 0)
        value |= STB_ESB;
    // Must come after the other bits, since it tests the value built so far: ESB alone with sre_
    // 0x20 turns 0x20 into 0x60.
    if ((value & sre_) != 0)
        value |= STB_MSS;
    return value;
}

void StatusRegisters::ClearEvents()
{
    esr_ = 0;
    for (StatusRegister& reg : groups_)
        reg.event = 0;
}

void StatusRegisters::Preset()
{
    for (StatusRegister& reg : groups_) {
        reg.enable = 0;
        reg.positive = STATUS_REGISTER_BITS;
        reg.negative = 0;
    }
}

}  // namespace scpi
