// The link tests' entry point; with "--probe-open" the program is the second client a test needs.
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe-open") == 0)
        return ProbeOpen();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
