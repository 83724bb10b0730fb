#pragma once
// The controllers' table tests: a case is a list of steps on a fresh fixture, each an action and
// the lines it logs (every call a stand-in worker receives and every signal the controller
// sends), so a case states the whole, ordered reaction.

#include "app/Globals.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace nightcomb::test {

// A fixture over one controller: every text is its key in brackets, and fresh() builds the
// controller and its stand-ins anew with nothing logged.
template <typename Controller>
class ControllerTest : public TempDirTest {
  public:
    void SetUp() override {
        TempDirTest::SetUp();
        translations.clear();
        fresh();
    }
    void TearDown() override {
        control.reset();
        TempDirTest::TearDown();
    }
    virtual void fresh() = 0;

    QStringList log;
    std::unique_ptr<Controller> control;
};

template <typename Fixture>
struct Step {
    const char* what;
    std::function<void(Fixture&)> act;
    QStringList expected;
};

template <typename Fixture>
struct StepCase {
    const char* name;
    std::vector<Step<Fixture>> steps;
};

// Runs each case on t.fresh(): every step logs (t.log) exactly what it expects. The fixture's
// type is taken from the cases, so a test body passes *this.
template <typename Fixture>
void run_cases(std::common_type_t<Fixture>& t, const std::vector<StepCase<Fixture>>& cases) {
    for (const StepCase<Fixture>& c : cases) {
        t.fresh();
        for (const Step<Fixture>& step : c.steps) {
            t.log.clear();
            step.act(t);
            EXPECT_EQ(t.log, step.expected) << c.name << ": " << step.what;
        }
    }
}

}  // namespace nightcomb::test
