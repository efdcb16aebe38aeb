// FinderDoubleEnvironment.h — a test program's private environment with the
// Finder double installed in the process for the whole program.
#pragma once

#include <gtest/gtest.h>

#include "finderkit/tests/FinderDouble.h"
#include "testing/ProgramEnvironment.h"

namespace tw::finderdouble {

class ProgramWithFinderDouble : public tw::test::ProgramEnvironment {
 public:
  void SetUp() override {
    ProgramEnvironment::SetUp();
    Install();
  }
  void TearDown() override {
    Reset();
    ProgramEnvironment::TearDown();
  }
};

}  // namespace tw::finderdouble
