#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "machine/scheduler.h"

// Keeps every byte the card played, with the rate and the size of each
// hand-over.
class RecordingSink final : public machine::AudioSink {
public:
    void play(const std::uint8_t* bytes, std::size_t count, double rate_hz) override {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        chunks_.push_back(count);
        rate_ = rate_hz;
    }
    std::vector<std::uint8_t> bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    std::vector<std::size_t> chunks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_;
    }
    double rate() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return rate_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> chunks_;
    double rate_ = 0;
};

// A powered machine with the sound card at the given settings and its
// output recorded.
class CardTest : public ::testing::Test {
protected:
    void TearDown() override {
        machine::power_off();
        machine::set_audio_sink(nullptr);
    }
    // In manual time by default: the test moves the clock, and the card
    // plays as machine time passes, with no thread of its own and no sleep.
    void power(std::uint16_t port = 0x220, std::uint8_t irq = 5, std::uint8_t dma = 1,
               double speed = 1.0, machine::TimeMode time = machine::TimeMode::manual) {
        machine::Config config;
        config.speed = speed;
        config.sb_port = port;
        config.sb_irq = irq;
        config.sb_dma = dma;
        config.time = time;
        machine::set_audio_sink(&sink);
        machine::power_on(config);
    }
    // Runs the machine on, a millisecond at a time and for `seconds` of
    // machine time at most, until pred holds.
    template <class Pred>
    static bool eventually(Pred pred, double seconds = 5.0) {
        const std::int64_t end = machine::clock().now() + std::int64_t(seconds * 1e9);
        while (!pred()) {
            if (machine::clock().now() >= end) return false;
            machine::run_until(machine::clock().now() + 1'000'000);
        }
        return true;
    }
    RecordingSink sink;
};
