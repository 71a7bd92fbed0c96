/*
 * Gives each test a segment of 1 << 20 bytes (1048576) under a fresh name from the engine
 * environment. SetUp maps it and TearDown drops it, and segment() and allocator() reach into the
 * mapped segment.
 */
#pragma once
// A fresh segment of the test's own, mapped for the test's duration.

#include "engine_environment.h"

#include "lm_lib/shared_segment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class SegmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        name = EngineEnvironment::instance().freshSegmentName();
        shared = std::make_unique<SharedSegment>(name, 1 << 20);
    }
    void TearDown() override { shared.reset(); }

    ShmDefine::Segment& segment() { return shared->segment(); }
    ShmDefine::VoidAllocator allocator() {
        return ShmDefine::VoidAllocator(segment().get_segment_manager());
    }

    std::string name;
    std::unique_ptr<SharedSegment> shared;
};
