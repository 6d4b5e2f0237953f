// The Avahi publishing and watchdog rules, driven against a scripted daemon for the states a
// real daemon cannot be made to show on demand.

#include "advertise/avahi_publish.hpp"
#include "advertise/avahi_watch.hpp"
#include "fake_avahi.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmaron {
namespace {

using testing::FakeAvahi;
using Calls = std::vector<std::string>;

// Runs advertise_with_avahi and avahi_watch_pass against an in-memory daemon and compares the
// calls they make, the state they leave and the line they report. The fake logs calls as text,
// keeps its live groups with their states, and fails a step whose error field is set. One
// AvahiState is carried through successive calls, so what a failed publish leaves in it decides
// what the next pass does. The helper here matches by prefix: "Free" finds a free of any group,
// while a full path narrows it to one.
bool contains(const Calls& calls, const std::string& prefix) {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

class AvahiRules : public ::testing::Test {
protected:
    // The state keeps the daemon pointer it is given here, so a test that swaps in a new fake must
    // do so before it builds the state.
    AvahiState fresh_state() { return AvahiState{std::nullopt, "kitchen", "", daemon}; }

    // A state after a successful first publish, with the daemon's log cleared.
    AvahiState published_state() {
        AvahiState state = fresh_state();
        Status s = advertise_with_avahi(state);
        EXPECT_TRUE(s) << s.error_text();
        // Only the call log is cleared. The fake still holds EntryGroup1 and the arguments of the
        // first AddService, so the next group made is EntryGroup2.
        daemon->calls.clear();
        return state;
    }

    std::shared_ptr<FakeAvahi> daemon = std::make_shared<FakeAvahi>();
};

// ---- publishing ----

TEST_F(AvahiRules, FirstPublishCallsInOrderAndRecordsGroupAndHost) {
    AvahiState state = fresh_state();
    ASSERT_TRUE(advertise_with_avahi(state));
    // The whole list is compared, so an extra or reordered call fails too. Reading the host name
    // before making the group means that a failure there leaves no new group to free.
    EXPECT_EQ(daemon->calls, (Calls{"GetHostNameFqdn", "EntryGroupNew", "AddService /Client0/EntryGroup1 kitchen",
                                    "Commit /Client0/EntryGroup1"}));
    EXPECT_EQ(state.group, "/Client0/EntryGroup1");
    EXPECT_EQ(state.host, "box.local");
    EXPECT_EQ(state.name, "kitchen");

    ASSERT_EQ(daemon->added.size(), 1u);
    const AvahiServiceArgs& s = daemon->added[0];
    EXPECT_EQ(s.interface, -1);
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.name, "kitchen");
    EXPECT_EQ(s.type, "_velmaron._udp");
    EXPECT_EQ(s.domain, "");
    EXPECT_EQ(s.host, "");
    EXPECT_EQ(s.port, 45333);
    EXPECT_TRUE(s.txt.empty()) << "an empty array, not one empty string";
}

TEST_F(AvahiRules, RePublishFreesThePreviousGroupFirst) {
    AvahiState state = published_state();
    ASSERT_TRUE(advertise_with_avahi(state));
    // The free has to come before AddService because both groups carry the same name, and a daemon
    // refuses a name that another of its own groups still holds.
    EXPECT_EQ(daemon->calls, (Calls{"Free /Client0/EntryGroup1", "GetHostNameFqdn", "EntryGroupNew",
                                    "AddService /Client0/EntryGroup2 kitchen", "Commit /Client0/EntryGroup2"}));
    EXPECT_EQ(daemon->groups.size(), 1u);
    EXPECT_EQ(state.group, "/Client0/EntryGroup2");
}

TEST_F(AvahiRules, RePublishAfterDaemonRestartIgnoresTheFailedFree) {
    AvahiState state = published_state();
    daemon->restart();
    ASSERT_TRUE(advertise_with_avahi(state));
    // The call is logged although it fails, which shows that the free was tried and its error did
    // not stop the publish.
    EXPECT_EQ(daemon->calls.front(), "Free /Client0/EntryGroup1");
    EXPECT_EQ(state.group, "/Client0/EntryGroup2");
    EXPECT_EQ(daemon->groups.count("/Client0/EntryGroup2"), 1u);
}

TEST_F(AvahiRules, HostIsStoredExactlyAsTheDaemonSaysIt) {
    daemon->host = " Box.LOCAL ";
    AvahiState state = fresh_state();
    ASSERT_TRUE(advertise_with_avahi(state));
    // The watchdog compares this value exactly with the daemon's next answer, so a trimmed or
    // lower-cased copy would look like a host name change.
    EXPECT_EQ(state.host, " Box.LOCAL ");
}

TEST_F(AvahiRules, FailedPublishLeavesNoGroupBehind) {
    struct Case {
        // A pointer to member lets one loop body set a different error field of the fake for each
        // case.
        std::optional<std::string> FakeAvahi::*field;
        std::string expected;
    } cases[] = {
        {&FakeAvahi::server_proxy_error, "avahi server proxy: boom"},
        {&FakeAvahi::host_error, "GetHostNameFqdn: boom"},
        {&FakeAvahi::entry_group_new_error, "EntryGroupNew: boom"},
        {&FakeAvahi::add_service_error, "AddService: boom"},
        {&FakeAvahi::commit_error, "Commit: boom"},
    };
    for (const auto& c : cases) {
        daemon = std::make_shared<FakeAvahi>();
        AvahiState state = published_state();
        // The daemon's host name now differs from the stored one, so a publish that recorded it
        // before failing would be caught by the check for box.local below.
        daemon->host = "other.local";
        (*daemon).*(c.field) = "boom";

        Status s = advertise_with_avahi(state);
        ASSERT_FALSE(s) << c.expected;
        EXPECT_EQ(s.error_text(), c.expected);
        // The old group is freed before anything else is tried, even when the server proxy cannot
        // be made.
        EXPECT_EQ(daemon->calls.front(), "Free /Client0/EntryGroup1") << c.expected;
        EXPECT_FALSE(state.group) << c.expected;
        EXPECT_EQ(state.host, "box.local") << c.expected;
        EXPECT_EQ(state.name, "kitchen") << c.expected;
        // Neither the old group nor a half-made new one stays with the daemon: the
        // watchdog retries on this same connection every few seconds.
        EXPECT_TRUE(daemon->groups.empty()) << c.expected << ": " << daemon->groups.begin()->first;

        // The next publish has no group to free.
        (*daemon).*(c.field) = std::nullopt;
        daemon->calls.clear();
        ASSERT_TRUE(advertise_with_avahi(state)) << c.expected;
        EXPECT_EQ(daemon->calls.front(), "GetHostNameFqdn") << c.expected;
        EXPECT_EQ(state.host, "other.local");
    }
}

TEST_F(AvahiRules, HalfMadeGroupIsFreedAfterAddServiceOrCommitFails) {
    for (auto field : {&FakeAvahi::add_service_error, &FakeAvahi::commit_error}) {
        daemon = std::make_shared<FakeAvahi>();
        (*daemon).*field = "refused";
        AvahiState state = fresh_state();
        for (int attempt = 0; attempt < 3; ++attempt) ASSERT_FALSE(advertise_with_avahi(state));
        // No earlier publish succeeded here, so these frees can only be for groups made by the
        // failing attempts. Three attempts make groups 1 to 3; the first and last are looked up by
        // path, and the empty group list covers the middle one.
        EXPECT_TRUE(contains(daemon->calls, "Free /Client0/EntryGroup1"));
        EXPECT_TRUE(contains(daemon->calls, "Free /Client0/EntryGroup3"));
        EXPECT_TRUE(daemon->groups.empty());
    }
}

// ---- watchdog ----

struct Printed {
    std::optional<ConsoleLine> line;
    // The prefix puts the stream into the compared text, so a right message on the wrong stream
    // still fails.
    std::string text() const { return line ? (line->to_stderr ? "err: " : "out: ") + line->text : "(nothing)"; }
};

class AvahiWatch : public AvahiRules {
protected:
    Printed pass(AvahiState& state) { return {avahi_watch_pass(state, last_failure)}; }
    // Carries the last failure's error text from one pass to the next, which is how a repeated
    // failure stays quiet. It must outlive the single pass.
    std::string last_failure;
};

TEST_F(AvahiWatch, HealthyPublicationIsLeftAlone) {
    AvahiState state = published_state();
    for (int32_t group_state : {kAvahiGroupRegistering, kAvahiGroupEstablished}) {
        daemon->groups["/Client0/EntryGroup1"] = group_state;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pass(state).text(), "(nothing)");
    }
    EXPECT_FALSE(contains(daemon->calls, "EntryGroupNew"));
    EXPECT_FALSE(contains(daemon->calls, "Free"));
}

TEST_F(AvahiWatch, DaemonNotRunningOrNotAnsweringMeansSilence) {
    AvahiState state = published_state();
    daemon->host = "renamed.local";  // reasons enough, were the daemon running
    daemon->restart();
    // None of these is the running state, and 99 shows that an unknown value is treated the same
    // way.
    for (int32_t server_state : {0, 1, 3, 4, 99}) {
        daemon->server_state = server_state;
        EXPECT_EQ(pass(state).text(), "(nothing)") << server_state;
    }
    daemon->server_state = kAvahiServerRunning;
    daemon->server_state_error = "no reply";
    EXPECT_EQ(pass(state).text(), "(nothing)");
    // Each error is cleared before the next is set, so every pass is stopped by one cause alone.
    daemon->server_state_error.reset();
    daemon->server_proxy_error = "no proxy";
    EXPECT_EQ(pass(state).text(), "(nothing)");
    daemon->server_proxy_error.reset();
    daemon->host_error = "no host";
    EXPECT_EQ(pass(state).text(), "(nothing)");
    EXPECT_FALSE(contains(daemon->calls, "EntryGroupNew"));
    // The silent passes must leave the old group and host in place, since a later pass finds out
    // what changed by comparing against them.
    EXPECT_EQ(state.group, "/Client0/EntryGroup1");
    EXPECT_EQ(state.host, "box.local");

    // Answering and running again: the group is gone, the service comes back.
    daemon->host_error.reset();
    // With the old name back, the host name no longer differs, and the missing group is left as
    // the reason to publish.
    daemon->host = "box.local";
    EXPECT_EQ(pass(state).text(),
              "out: → avahi: entry group gone (avahi-daemon restarted?); re-advertised \"kitchen\" at box.local");
    EXPECT_EQ(state.group, "/Client0/EntryGroup2");
}

TEST_F(AvahiWatch, HostNameChangeRepublishesWithoutLookingAtTheGroup) {
    AvahiState state = published_state();
    daemon->host = "Box-2.local";
    EXPECT_EQ(pass(state).text(), "out: → avahi: host name is now Box-2.local; re-advertised \"kitchen\" at Box-2.local");
    // A changed host name is reason enough to publish, so the group's own state is not asked for.
    EXPECT_FALSE(contains(daemon->calls, "GetState /Client0/EntryGroup1"));
    EXPECT_EQ(state.host, "Box-2.local");
    // Letter case alone is a change.
    daemon->host = "box-2.local";
    EXPECT_EQ(pass(state).text(), "out: → avahi: host name is now box-2.local; re-advertised \"kitchen\" at box-2.local");
}

TEST_F(AvahiWatch, GroupStatesThatCallForAPublish) {
    struct Case {
        // The lambdas reach daemon through the fixture when they run, so they act on the fake made
        // in the current round and not on the one present when this table was built.
        std::function<void(AvahiState&)> arrange;
        std::string reason;
    } cases[] = {
        {[&](AvahiState&) { daemon->groups["/Client0/EntryGroup1"] = 0; }, "entry group state 0"},
        {[&](AvahiState&) { daemon->groups["/Client0/EntryGroup1"] = 4; }, "entry group state 4"},
        {[&](AvahiState&) { daemon->groups["/Client0/EntryGroup1"] = 77; }, "entry group state 77"},
        {[&](AvahiState&) { daemon->groups["/Client0/EntryGroup1"] = -5; }, "entry group state -5"},
        {[&](AvahiState&) { daemon->restart(); }, "entry group gone (avahi-daemon restarted?)"},
        {[&](AvahiState& s) { s.group = "not a path"; }, "entry group gone (avahi-daemon restarted?)"},
        {[&](AvahiState& s) { s.group.reset(); }, "not registered"},
    };
    for (const auto& c : cases) {
        daemon = std::make_shared<FakeAvahi>();
        AvahiState state = published_state();
        c.arrange(state);
        EXPECT_EQ(pass(state).text(), "out: → avahi: " + c.reason + "; re-advertised \"kitchen\" at box.local");
        EXPECT_EQ(daemon->calls.back(), "Commit /Client0/EntryGroup2") << c.reason;
        // The publish has replaced the bad group, so a second pass finds nothing left to do.
        EXPECT_EQ(pass(state).text(), "(nothing)") << c.reason;
    }
}

TEST_F(AvahiWatch, CollisionTakesTheAlternativeName) {
    AvahiState state = published_state();
    daemon->groups["/Client0/EntryGroup1"] = kAvahiGroupCollision;
    EXPECT_EQ(pass(state).text(),
              "out: → avahi: \"kitchen\" is taken on the LAN, now \"kitchen #2\"; re-advertised \"kitchen #2\" at "
              "box.local");
    EXPECT_EQ(state.name, "kitchen #2");
    // The fake's list still begins with the first publish, so the newest entry is the one to look
    // at.
    EXPECT_EQ(daemon->added.back().name, "kitchen #2");

    // A further collision asks for an alternative to the new name.
    daemon->groups["/Client0/EntryGroup2"] = kAvahiGroupCollision;
    // The doubled suffix shows that the current name, kitchen #2, was sent for an alternative and
    // not the original kitchen.
    EXPECT_EQ(pass(state).text(),
              "out: → avahi: \"kitchen #2\" is taken on the LAN, now \"kitchen #2 #2\"; re-advertised \"kitchen #2 "
              "#2\" at box.local");
}

TEST_F(AvahiWatch, CollisionWithoutAnAlternativeIsAskedAgainLater) {
    AvahiState state = published_state();
    daemon->groups["/Client0/EntryGroup1"] = kAvahiGroupCollision;
    daemon->alternative_error = "no";
    // Without an alternative nothing is published or freed, so the group stays in collision and
    // the next pass asks again.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(pass(state).text(), "(nothing)");
    EXPECT_EQ(state.name, "kitchen");
    EXPECT_FALSE(contains(daemon->calls, "EntryGroupNew"));
    daemon->alternative_error.reset();
    EXPECT_EQ(pass(state).text(),
              "out: → avahi: \"kitchen\" is taken on the LAN, now \"kitchen #2\"; re-advertised \"kitchen #2\" at "
              "box.local");
}

TEST_F(AvahiWatch, CollisionWhosePublishFailsKeepsTheNewName) {
    AvahiState state = published_state();
    daemon->groups["/Client0/EntryGroup1"] = kAvahiGroupCollision;
    daemon->commit_error = "busy";
    EXPECT_EQ(pass(state).text(),
              "err: avahi re-advertise failed (\"kitchen\" is taken on the LAN, now \"kitchen #2\"): Commit: busy");
    // The failed publish also dropped the group, so the next pass sees no collision, only a
    // missing registration. Had the name gone back to kitchen, that pass would publish the taken
    // name again.
    EXPECT_EQ(state.name, "kitchen #2");
    daemon->commit_error.reset();
    EXPECT_EQ(pass(state).text(), "out: → avahi: not registered; re-advertised \"kitchen #2\" at box.local");
}

TEST_F(AvahiWatch, FailureLinesOnlyWhenTheErrorTextChanges) {
    AvahiState state = published_state();
    daemon->restart();
    // The passes run in order on one state. The first finds the group gone; its failed publish
    // clears the group, so later reasons read "not registered". The second A repeats the last
    // error and is silent, while the A after B differs from the last one and is printed.
    const std::pair<const char*, const char*> passes[] = {
        {"A", "err: avahi re-advertise failed (entry group gone (avahi-daemon restarted?)): Commit: A"},
        {"A", "(nothing)"},
        {"B", "err: avahi re-advertise failed (not registered): Commit: B"},
        {"A", "err: avahi re-advertise failed (not registered): Commit: A"},
        {nullptr, "out: → avahi: not registered; re-advertised \"kitchen\" at box.local"},
    };
    for (const auto& [error, expected] : passes) {
        if (error) daemon->commit_error = error;
        else daemon->commit_error.reset();
        EXPECT_EQ(pass(state).text(), expected) << (error ? error : "success");
    }
    // After a success the same text is news again.
    daemon->commit_error = "A";
    // The failed attempts used up group numbers too, so the current path is taken from the state.
    daemon->groups[*state.group] = kAvahiGroupFailure;
    EXPECT_EQ(pass(state).text(), "err: avahi re-advertise failed (entry group state 4): Commit: A");
}

TEST_F(AvahiWatch, SameErrorWithAnotherReasonPrintsNothing) {
    AvahiState state = published_state();
    daemon->add_service_error = "refused";
    daemon->host = "new.local";
    EXPECT_EQ(pass(state).text(), "err: avahi re-advertise failed (host name is now new.local): AddService: refused");
    // The failed publish kept box.local as the stored host, so the names agree again and only the
    // missing group remains. The reason has changed but the error text has not, and the text alone
    // decides whether a line is printed.
    daemon->host = "box.local";  // now the reason is "not registered"
    EXPECT_EQ(pass(state).text(), "(nothing)");
}

}  // namespace
}  // namespace velmaron
