// The instrument's IEEE 488.2 status reporting: the Standard Event Status Register with its
// enable mask, the service request enable mask, and SCPI's OPERation and QUEStionable groups
// (condition, transition filters, event, enable). A group's condition changes feed its event
// register through the filters: a rising bit set in PTRansition or a falling bit set in
// NTRansition latches the bit until the event register is read or cleared. The status byte is
// computed on demand from these, the error queue and the transport's output.
#pragma once

#include <cstdint>

namespace scpi {

// Standard Event Status Register bits.
enum EventStatusBit : uint8_t {
    ESR_OPC = 1 << 0,  // operation complete (*OPC)
    ESR_QYE = 1 << 2,  // query error (-4xx)
    ESR_DDE = 1 << 3,  // device-dependent error (-3xx)
    ESR_EXE = 1 << 4,  // execution error (-2xx)
    ESR_CME = 1 << 5,  // command error (-1xx)
    ESR_PON = 1 << 7,  // power on
};

// Status byte bits.
enum StatusByteBit : uint8_t {
    STB_EAV = 1 << 2,   // the error queue is not empty
    STB_QUES = 1 << 3,  // QUEStionable summary
    STB_MAV = 1 << 4,   // a response waits to be read
    STB_ESB = 1 << 5,   // an enabled standard event is set
    STB_MSS = 1 << 6,   // an enabled status byte bit is set
    STB_OPER = 1 << 7,  // OPERation summary
};

// The device's condition bits.
constexpr uint16_t OPER_SWEEPING = 1u << 3;
constexpr uint16_t OPER_OUTPUT1_ON = 1u << 8;
constexpr uint16_t OPER_OUTPUT2_ON = 1u << 9;
constexpr uint16_t QUES_MODULE_NOT_OPEN = 1u << 8;

// SCPI status registers hold 15 bits; bit 15 always reads 0.
constexpr uint16_t STATUS_REGISTER_BITS = 0x7FFF;

enum class StatusGroup { Operation,
                         Questionable };

struct StatusRegister {
    uint16_t condition = 0;
    uint16_t event = 0;
    uint16_t enable = 0;
    uint16_t positive = STATUS_REGISTER_BITS;  // PTRansition filter
    uint16_t negative = 0;                     // NTRansition filter
};

// Starts as at power-on: PON set, every mask and event clear, the filters at their preset.
class StatusRegisters {
public:
    // Sets standard event bits (ESR).
    void SetEvents(uint8_t bits) { esr_ |= bits; }
    // *ESR?: returns the register and clears it.
    uint8_t TakeEvents();
    uint8_t Events() const { return esr_; }

    uint8_t EventEnable() const { return ese_; }
    void SetEventEnable(uint8_t mask) { ese_ = mask; }
    // *SRE: bit 6 cannot be enabled and reads 0.
    uint8_t ServiceRequestEnable() const { return sre_; }
    void SetServiceRequestEnable(uint8_t mask) { sre_ = static_cast<uint8_t>(mask & ~STB_MSS); }

    const StatusRegister& Group(StatusGroup group) const { return groups_[Index(group)]; }
    // Takes a new condition; the transition filters decide which changed bits become events.
    void SetCondition(StatusGroup group, uint16_t condition);
    // Sets a condition as the starting point, without events (the state found at start).
    void StartCondition(StatusGroup group, uint16_t condition);
    // [:EVENt]?: returns the event register and clears it.
    uint16_t TakeGroupEvents(StatusGroup group);
    void SetGroupEnable(StatusGroup group, uint16_t mask);
    void SetPositiveTransitions(StatusGroup group, uint16_t mask);
    void SetNegativeTransitions(StatusGroup group, uint16_t mask);

    // The status byte: the summaries of the registers, EAV and MAV as the caller knows them,
    // and MSS when any other bit is set that *SRE enables.
    uint8_t StatusByte(bool errorQueueNotEmpty, bool messageAvailable) const;

    // *CLS: clears the ESR and both groups' event registers; masks and filters stay.
    void ClearEvents();
    // STATus:PRESet: both groups' enables to 0, PTRansition all ones, NTRansition 0.
    void Preset();

private:
    static int Index(StatusGroup group) { return group == StatusGroup::Operation ? 0 : 1; }

    uint8_t esr_ = ESR_PON;
    uint8_t ese_ = 0;
    uint8_t sre_ = 0;
    StatusRegister groups_[2];
};

}  // namespace scpi
