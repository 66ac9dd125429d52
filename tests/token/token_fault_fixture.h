// The token tests against the project's fault module, found under the first vendor name:
// the test sets its plan and reads the calls it saw.
#pragma once

#include "device/dynamic_library.h"
#include "tests/token/fault_module/fault_plan.h"
#include "tests/token/token_test_fixture.h"

class TokenFaults : public TokenTest {
protected:
    void SetUp() override {
        TokenTest::SetUp();
        module_ = library_open(token_library_names[0]);
        ASSERT_NE(module_, nullptr) << token_library_names[0];
        set_plan_ =
            reinterpret_cast<decltype(set_plan_)>(library_symbol(module_, "fault_module_set_plan"));
        calls_ = reinterpret_cast<decltype(calls_)>(library_symbol(module_, "fault_module_calls"));
        ASSERT_TRUE(set_plan_ && calls_);
        set_plan_(nullptr);
        make_standard_token();
    }
    void TearDown() override {
        if (set_plan_) set_plan_(nullptr);
        TokenTest::TearDown();
        library_close(module_);
    }
    void plan(const FaultPlan& faults) { set_plan_(&faults); }
    const FaultCalls& calls() { return *calls_(); }

private:
    void* module_ = nullptr;
    void (*set_plan_)(const FaultPlan*) = nullptr;
    const FaultCalls* (*calls_)() = nullptr;
};
