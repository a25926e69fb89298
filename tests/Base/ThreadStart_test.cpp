// Starting a thread into a member of an object that its body may free.
#include "ThreadStart.h"

#include <gtest/gtest.h>

#include <thread>

#include "Support/HeldThreadStart.h"

namespace {

struct Owner {
  std::thread thread;
};

// The body finds its own thread object in its owner's member, then frees
// the owner at once, as a loader dropped from its own last slot does.
TEST(StartThread, TheBodyRunsOnlyOnceItsThreadIsInPlaceAndMayFreeTheOwner) {
  testsupport::HeldThreadStart held;
  auto* owner = new Owner;
  bool inPlace = false;
  StartThread(owner->thread, [&held, &inPlace, owner] {
    held.BodyStarted();
    inPlace = owner->thread.get_id() == std::this_thread::get_id();
    owner->thread.detach();
    delete owner;
    held.BodyFinished();
  });
  ASSERT_TRUE(held.WaitFinished());
  EXPECT_TRUE(inPlace);
  EXPECT_EQ(held.Placements(), 1);
  EXPECT_TRUE(held.WaitedAtGate());
  EXPECT_FALSE(held.RanBeforePlacement());
}

}  // namespace
