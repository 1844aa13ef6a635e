/* The nine functions of ortx.h as one table, in the header's order. Each line reads
 *     ORTX_FN(name, return type, (parameters), (arguments), argument bytes on a 32-bit stack)
 * and code that needs one item per function passes its own ORTX_FN to ORTX_FUNCTION_TABLE.
 * In C++ every line is checked against the declaration in ortx.h. */
#ifndef TAVOLIN_DEVICE_ORTX_FUNCTIONS_H
#define TAVOLIN_DEVICE_ORTX_FUNCTIONS_H

#include "ortx.h"

#define ORTX_FUNCTION_TABLE(ORTX_FN)                                                                                    \
    ORTX_FN(ORTX_Open, DeviceHandle, (int32_t reserved), (reserved), 4)                                                 \
    ORTX_FN(ORTX_Initialize, int32_t, (DeviceHandle h), (h), 4)                                                         \
    ORTX_FN(ORTX_Close, int32_t, (DeviceHandle h), (h), 4)                                                              \
    ORTX_FN(ORTX_DASetCycle, int32_t, (DeviceHandle h, int32_t channel, uint16_t countMinusOne, int32_t clockSelect),   \
            (h, channel, countMinusOne, clockSelect), 16)                                                               \
    ORTX_FN(ORTX_PortBWrite, int32_t,                                                                                   \
            (DeviceHandle h, uint32_t address, const uint8_t* data, int32_t length, int32_t width, int32_t flags),      \
            (h, address, data, length, width, flags), 24)                                                               \
    ORTX_FN(ORTX_DASetParm, int32_t, (DeviceHandle h, int32_t channel, uint32_t address, int32_t length, int32_t step), \
            (h, channel, address, length, step), 20)                                                                    \
    ORTX_FN(ORTX_DAStart, int32_t, (DeviceHandle h, uint8_t mask), (h, mask), 8)                                        \
    ORTX_FN(ORTX_DAStop, int32_t, (DeviceHandle h, uint8_t mask), (h, mask), 8)                                         \
    ORTX_FN(ORTX_PortWrite8, int32_t, (DeviceHandle h, uint32_t address, uint8_t value), (h, address, value), 12)

#ifdef __cplusplus

#include <type_traits>

namespace ortx_functions_check {

/* Bytes a 32-bit stdcall caller pushes for one argument: at least four, pointers four. */
template <typename T>
constexpr int StackSlot()
{
    return std::is_pointer<T>::value ? 4 : int((sizeof(T) + 3) / 4 * 4);
}

template <typename Function>
struct StackBytes;
template <typename R, typename... Args>
struct StackBytes<R ORTX_API(Args...)> {
    static constexpr int value = (StackSlot<Args>() + ... + 0);
};

constexpr bool IsNameChar(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* True if args, as written "(a, b)", names the parameters of params, "(T a, const U* b)", in order:
 * each argument is the last word of its parameter. */
constexpr bool ArgumentsNameParameters(const char* params, const char* args)
{
    int p = 1, a = 1;
    for (;;) {
        int end = p;
        while (params[end] != ',' && params[end] != ')')
            ++end;
        int start = end;
        while (start > p && IsNameChar(params[start - 1]))
            --start;
        while (args[a] == ' ')
            ++a;
        for (int i = start; i < end; ++i, ++a)
            if (args[a] != params[i])
                return false;
        if (IsNameChar(args[a]) || args[a] != params[end])
            return false;
        if (params[end] == ')')
            return args[a + 1] == '\0';
        p = end + 1;
        ++a;
    }
}

/* A line's signature must be the declared one, its arguments its parameters in order, and its
 * byte count what that signature pushes, which a 32-bit decorated export name ("_ORTX_Open@4")
 * carries. */
#define ORTX_CHECK_DECLARATION(name, result, params, args, bytes)                                           \
    static_assert(std::is_same<decltype(&::name), result(ORTX_API*) params>::value,                         \
                  #name ": the table's signature differs from ortx.h");                                     \
    static_assert(ArgumentsNameParameters(#params, #args), #name ": the arguments are not the parameters"); \
    static_assert(StackBytes<decltype(::name)>::value == (bytes), #name ": wrong argument bytes in the table");
ORTX_FUNCTION_TABLE(ORTX_CHECK_DECLARATION)
#undef ORTX_CHECK_DECLARATION

}  // namespace ortx_functions_check

#endif

#endif
