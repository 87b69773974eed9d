// For a test program whose tests read or draw pictures in-process: the image
// library is started once before its tests and stopped after them.
#pragma once

#include "image.hpp"

#include <gtest/gtest.h>

namespace tovik::test {

class ImageLibraryEnvironment : public testing::Environment {
public:
    void SetUp() override { startImageLibrary(); }
    void TearDown() override { stopImageLibrary(); }
};

// One environment for the whole program, however many of its files include this.
inline const testing::Environment* const imageLibraryEnvironment =
    testing::AddGlobalTestEnvironment(new ImageLibraryEnvironment);

} // namespace tovik::test
