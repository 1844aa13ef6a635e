/*
 * Holds the table that ties each SCPI header to its handler, with the forms and the parameter type
 * it accepts, and the check of a parsed unit against a row. Commands builds the table on first use
 * and returns the same one from then on. CheckForms tests form, parameter count and parameter type
 * in that order and returns the first error found, or 0 when the unit fits; TypeTakes judges a
 * single parameter for it.
 */
#include "command_table.h"

#include "error_queue.h"
#include "remote_instrument.h"

namespace scpi {

namespace {

// Looks only at the kind of a parameter, not its value, so a number out of range or an unknown
// word passes here. The index matters only for Table, whose first parameter differs from the rest.
bool TypeTakes(ParamType type, const Param& param, std::size_t index)
{
    switch (type) {
    case ParamType::None:
        return true;  // CheckForms has refused any parameter already
    case ParamType::Numeric:
        // Words are let through because SCPI allows some in place of a number, such as MINimum, or
        // ON for a switch.
        return param.kind == ParamKind::Number || param.kind == ParamKind::Character;
    case ParamType::Keyword:
        return param.kind == ParamKind::Character;
    case ParamType::Name:
        return param.kind != ParamKind::Block;  // a name that reads as a number is a bad name
    case ParamType::Table:
        // In a list such as RAMP,0,0.5,1 the first entry is checked as a name and the other three
        // as data.
        if (index == 0)
            return TypeTakes(ParamType::Name, param, 0);
        return param.kind != ParamKind::String;  // numbers, INF/NAN and the like, or a block
    }
    // Reached only by a value outside the cases above, which takes nothing.
    return false;
}

}  // namespace

const std::vector<CommandRow>& RemoteInstrument::Commands()
{
    using I = RemoteInstrument;
    // A local static is initialised once, even if several threads arrive together, so the patterns
    // are parsed a single time and the returned reference stays valid.
    static const std::vector<CommandRow> table = [] {
        // Capitals mark the short form of a word, brackets an optional node, a bar alternatives
        // and # a numeric suffix. FREQ, SOUR1:FREQ and FREQ:CW thus all mean the same row. The
        // STATus rows with OPERation|QUEStionable give both registers one handler, which has to
        // tell them apart itself. The last member stays empty in a new row, as it is filled below.
        std::vector<CommandRow> rows = {
            {"*IDN", QUERY_ONLY, ParamType::None, &I::Identify, {}},
            {"*TST", QUERY_ONLY, ParamType::None, &I::SelfTest, {}},
            {"*OPC", SET_OR_QUERY, ParamType::None, &I::OperationComplete, {}},
            {"*WAI", SET_ONLY, ParamType::None, &I::Wait, {}},
            {"*CLS", SET_ONLY, ParamType::None, &I::ClearStatus, {}},
            {"*ESR", QUERY_ONLY, ParamType::None, &I::EventStatus, {}},
            {"*STB", QUERY_ONLY, ParamType::None, &I::StatusByteQuery, {}},
            {"*ESE", ONE_VALUE, ParamType::Numeric, &I::EventEnable, {}},
            {"*SRE", ONE_VALUE, ParamType::Numeric, &I::ServiceRequestEnable, {}},
            {"*RST", SET_ONLY, ParamType::None, &I::Reset, {}},
            {"SYSTem:ERRor[:NEXT]", QUERY_ONLY, ParamType::None, &I::SystemErrorNext, {}},
            {"SYSTem:ERRor:COUNt", QUERY_ONLY, ParamType::None, &I::SystemErrorCount, {}},
            {"SYSTem:ERRor:ALL", QUERY_ONLY, ParamType::None, &I::SystemErrorAll, {}},
            {"SYSTem:VERSion", QUERY_ONLY, ParamType::None, &I::SystemVersion, {}},
            {"STATus:OPERation|QUEStionable[:EVENt]", QUERY_ONLY, ParamType::None, &I::StatusEvent, {}},
            {"STATus:OPERation|QUEStionable:CONDition", QUERY_ONLY, ParamType::None, &I::StatusCondition, {}},
            {"STATus:OPERation|QUEStionable:ENABle", ONE_VALUE, ParamType::Numeric, &I::StatusEnable, {}},
            {"STATus:OPERation|QUEStionable:PTRansition", ONE_VALUE, ParamType::Numeric, &I::StatusPositive, {}},
            {"STATus:OPERation|QUEStionable:NTRansition", ONE_VALUE, ParamType::Numeric, &I::StatusNegative, {}},
            {"STATus:PRESet", SET_ONLY, ParamType::None, &I::StatusPreset, {}},
            {"[SOURce#]:FREQuency[:CW|FIXed]", RANGED_VALUE, ParamType::Numeric, &I::Frequency, {}},
            {"[SOURce#]:FUNCtion[:SHAPe]", ONE_VALUE, ParamType::Keyword, &I::Function, {}},
            {"OUTPut#[:STATe]", ONE_VALUE, ParamType::Numeric, &I::Output, {}},
            {"[SOURce#]:FREQuency:COUPle[:STATe]", ONE_VALUE, ParamType::Numeric, &I::FrequencyCouple, {}},
            {"[SOURce#]:FUNCtion:ARBitrary", ONE_VALUE, ParamType::Name, &I::FunctionArbitrary, {}},
            {"[SOURce#]:DATA:ARBitrary", TABLE_DATA, ParamType::Table, &I::DataArbitrary, {}},
            {"[SOURce#]:DATA:ARBitrary:DAC", TABLE_DATA, ParamType::Table, &I::DataArbitraryDac, {}},
            {"[SOURce#]:DATA:CATalog", QUERY_ONLY, ParamType::None, &I::DataCatalog, {}},
            {"[SOURce#]:DATA:DELete", SET_ONE, ParamType::Name, &I::DataDelete, {}},
            {"[SOURce#]:DATA:DELete:ALL", SET_ONLY, ParamType::None, &I::DataDeleteAll, {}},
            {"FORMat:BORDer", ONE_VALUE, ParamType::Keyword, &I::ByteOrder, {}},
            {"[SOURce#]:PHASe[:ADJust]", ONE_VALUE, ParamType::Numeric, &I::Phase, {}},
            {"[SOURce#]:PHASe:SYNChronize", SET_ONLY, ParamType::None, &I::PhaseSynchronize, {}},
            {"[SOURce#]:FREQuency:STARt", RANGED_VALUE, ParamType::Numeric, &I::SweepStart, {}},
            {"[SOURce#]:FREQuency:STOP", RANGED_VALUE, ParamType::Numeric, &I::SweepStop, {}},
            {"[SOURce#]:SWEep:TIME", ONE_VALUE, ParamType::Numeric, &I::SweepTime, {}},
            {"[SOURce#]:SWEep:SPACing", ONE_VALUE, ParamType::Keyword, &I::SweepSpacing, {}},
            {"[SOURce#]:SWEep:STATe", ONE_VALUE, ParamType::Numeric, &I::SweepState, {}},
        };
        // Taken by reference, since a copy would leave the stored rows without their patterns.
        for (CommandRow& row : rows)
            row.pattern = ParsePattern(row.text);
        return rows;
    }();
    return table;
}

int CheckForms(const CommandRow& row, const ProgramUnit& unit)
{
    const Forms& forms = row.forms;
    // Form comes before count, so *IDN without its question mark is a command error whatever
    // parameters follow it.
    if (unit.query ? !forms.query : !forms.set)
        return ERR_COMMAND;
    // The minimum binds only the set form; a query may leave its parameters out.
    if (!unit.query && unit.paramCount < forms.setMin)
        return ERR_MISSING_PARAMETER;
    // A query has a maximum of its own, so a row can accept a parameter in its query form without
    // changing what the set form takes.
    if (unit.paramCount > (unit.query ? forms.queryMax : forms.setMax))
        return ERR_PARAMETER_NOT_ALLOWED;
    // Parameters of a query are not checked for type here, so a handler cannot assume their kind.
    if (!unit.query)
        for (std::size_t i = 0; i < unit.params.size(); ++i)
            if (!TypeTakes(row.type, unit.params[i], i))
                return ERR_DATA_TYPE;
    return 0;
}

}  // namespace scpi
