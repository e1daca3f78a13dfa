#pragma once
// A registered OrvalinNode on a manual clock, with no control thread: the
// test steps it with Pump() on its own thread.

#include <gtest/gtest.h>

#include <memory>

#include "NodeAccess.h"
#include "OrvalinNode.h"
#include "linux/Clock.h"
#include "linux/NodeRegistry.h"

class NodeFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Handles every waiting message and every due event; answers how many.
    int32 Pump(int32 maxEvents = INT32_MAX) { return node->DispatchPending(maxEvents); }

    platform::ManualClock clock{1000000};
    std::unique_ptr<OrvalinNode> node;
    std::unique_ptr<OrvalinNodeTestAccess> access;
};
