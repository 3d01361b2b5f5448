#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "machine/machine.h"

// A powered-on machine for one test; `on_demo_thread` runs code where the
// demo runs, with interrupts delivered.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { power(1.0); }
    void TearDown() override { machine::power_off(); }
    void power(double speed) {
        machine::Config config;
        config.speed = speed;
        machine::power_on(config);
    }
    // Machine time that moves only as the demo thread's work and waits let
    // it: timing that no load can change.
    void power_virtual() {
        machine::Config config;
        config.time = machine::TimeMode::virtual_time;
        machine::power_on(config);
    }
    void on_demo_thread(std::function<void()> body) {
        machine::start_demo(std::move(body));
        machine::join_demo();
    }
};
