// The link tests' entry point; with "--probe-open" or "--attack-child" the program is the
// second client a test needs.
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe-open") == 0)
        return ProbeOpen();
    if (argc == 4 && std::strcmp(argv[1], "--attack-child") == 0) {
        std::wstring event(argv[3], argv[3] + std::strlen(argv[3]));
        return RunAttackChild(argv[2], event.c_str());
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
