/*
 * Passes once both headers compile here and the test program runs.
 */
#include "Camcorder.h"
#include "CipStream.h"

#include <gtest/gtest.h>

namespace {
TEST(Placeholder, Builds) { SUCCEED(); }
}
