// Reading the machine of a file the user put in place as Ortelix.dll: any bytes at all. Besides
// the sanitizers' checks, a machine is reported exactly when the bytes hold "MZ", an in-range
// offset at 0x3C and "PE\0\0" there, and it is the 16-bit field that follows.
#include "ortx_binding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that any read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const uint16_t machine = PeMachine(bytes.data(), bytes.size());

    bool image = size >= 0x40 && bytes[0] == 'M' && bytes[1] == 'Z';
    uint64_t offset = 0;
    if (image) {
        offset = uint64_t(bytes[0x3C]) | uint64_t(bytes[0x3D]) << 8 | uint64_t(bytes[0x3E]) << 16 |
                 uint64_t(bytes[0x3F]) << 24;
        image = offset + 6 <= size && bytes[offset] == 'P' && bytes[offset + 1] == 'E' && bytes[offset + 2] == 0 &&
                bytes[offset + 3] == 0;
    }
    const uint16_t expected = image ? uint16_t(bytes[offset + 4] | bytes[offset + 5] << 8) : 0;
    if (machine != expected)
        std::abort();
    const int bits = PeMachineBits(machine);
    if (bits != (machine == 0x014C ? 32 : machine == 0x8664 ? 64
                                                            : 0))
        std::abort();
    return 0;
}
