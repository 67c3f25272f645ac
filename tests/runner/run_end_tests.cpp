// The state machine of the end of a run, driven step by step on an object of its own (the
// process's own is the run's): which claim wins, what each stage lets through, and that racing
// claims leave exactly one winner.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "runner/platform/run_end.hpp"
#include "testrun/testrun.hpp"

namespace {

using testrun::platform::Claim;
using testrun::platform::RunEnd;
using testrun::platform::RunEndStage;

// An arbitrary process number; the tests take kProcess + 1 as that of another process.
constexpr std::int64_t kProcess = 4242;

// The operations a story can perform on a RunEnd. Claim can win with or without a watcher,
// ClaimWatched needs one, and Interrupt is a ClaimWatched under the claimant reserved for
// interruptions.
enum class Step { Watch, Unwatch, Claim, ClaimWatched, Interrupt, Announce, Close, DropCatcher };

// One row of a story: what to do, what the call must answer and which stage must follow. The
// answer is kept as text so that calls returning a bool, a Claim or nothing fit into the same
// table.
struct Move {
    Step step;
    // The steps that make no claim, and Interrupt, ignore this; the tables put 0 there.
    std::uint64_t claimant;  // for the claims
    std::string result;      // "true", "false", "Watched", "Alone", "Lost"; "-" for none
    RunEndStage after;
};

std::string claim_name(Claim claim) {
    switch (claim) {
        case Claim::Watched:
            return "Watched";
        case Claim::Alone:
            return "Alone";
        case Claim::Lost:
            return "Lost";
    }
    // Matches no expected result, so a value outside the enum fails the comparison in play.
    // Leaving out a default case also lets a compiler warn when an enumerator is added and not
    // handled.
    return "?";
}

std::string bool_name(bool value) {
    return value ? "true" : "false";
}

// Performs one step and gives its answer as text, in the spelling that Move::result uses.
std::string take(RunEnd& end, const Move& move) {
    switch (move.step) {
        case Step::Watch:
            return bool_name(end.watch(kProcess));
        case Step::Unwatch:
            return bool_name(end.unwatch());
        case Step::Claim:
            return claim_name(end.claim(move.claimant));
        case Step::ClaimWatched:
            return bool_name(end.claim_watched(move.claimant));
        case Step::Interrupt:
            return bool_name(end.claim_watched(RunEnd::kInterruptClaimant));
        case Step::Announce:
            // announce, close and drop_catcher answer nothing, so a refused call can only be seen
            // by the stage checked after it.
            end.announce();
            return "-";
        case Step::Close:
            end.close();
            return "-";
        case Step::DropCatcher:
            end.drop_catcher();
            return "-";
    }
    return "?";
}

// Plays one story on a fresh RunEnd, so no story depends on where another ended. A failure names
// the story and the step, counted from 0.
void play(const char* story, const std::vector<Move>& moves) {
    RunEnd end;
    TR_CHECK_EQ(stage_name(end.stage()), std::string_view("Unwatched"), "{}: at first", story);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const Move& move = moves[i];
        // This comparison is also what performs the step, so it has to come before the stage is
        // read.
        TR_CHECK_EQ(take(end, move), move.result, "{}: step {}", story, i);
        TR_CHECK_EQ(stage_name(end.stage()), stage_name(move.after), "{}: after step {}", story, i);
    }
}

}  // namespace

// Inside this test the name Claim means the step, because the using enum hides the type of that
// name. Step and RunEndStage must not share an enumerator, or the two using declarations would
// clash.
TR_TEST(run_end_moves_through_its_stages_as_the_run_ends) {
    using enum Step;
    using enum RunEndStage;
    constexpr std::uint64_t kOne = 11;
    constexpr std::uint64_t kTwo = 12;
    // The first claim moves the stage to Ending and settles the winner; a later claim,
    // interruption, watch or unwatch is turned down and leaves the stage alone. After Closed not
    // even a new watch is accepted.
    play("a crash while watched", {{Watch, 0, "true", Watching},
                                   {Watch, 0, "false", Watching},
                                   {Claim, kOne, "Watched", Ending},
                                   {Claim, kTwo, "Lost", Ending},
                                   {Interrupt, 0, "false", Ending},
                                   {Unwatch, 0, "false", Ending},
                                   {Announce, 0, "-", Announced},
                                   {Close, 0, "-", Closed},
                                   {DropCatcher, 0, "-", Closed},
                                   {Watch, 0, "false", Closed}});
    // Without a claim, unwatch leads back to Unwatched, and the same object can be watched again.
    // A second unwatch answers false, and drop_catcher does not change the stage.
    play("a run that ends without an ending", {{Watch, 0, "true", Watching},
                                               {Unwatch, 0, "true", Unwatched},
                                               {Unwatch, 0, "false", Unwatched},
                                               {DropCatcher, 0, "-", Unwatched},
                                               {Watch, 0, "true", Watching}});
    // With no watcher a plain claim still wins, as Alone, while an interruption is refused. Alone
    // is final: announce and close do not move it, since there is no watcher to take the ending
    // through its stages.
    play("an exit after the run", {{Watch, 0, "true", Watching},
                                   {Unwatch, 0, "true", Unwatched},
                                   {Interrupt, 0, "false", Unwatched},
                                   {Claim, kOne, "Alone", Alone},
                                   {Claim, kTwo, "Lost", Alone},
                                   {Announce, 0, "-", Alone},
                                   {Close, 0, "-", Alone}});
    // An interruption takes the end just as a crash does, so the crash after it loses. Close is
    // accepted straight from Ending, with no announce before it.
    play("an interruption, then another, then a crash", {{Watch, 0, "true", Watching},
                                                         {Interrupt, 0, "true", Ending},
                                                         {Interrupt, 0, "false", Ending},
                                                         {ClaimWatched, kOne, "false", Ending},
                                                         {Claim, kOne, "Lost", Ending},
                                                         {Close, 0, "-", Closed}});
    // An end claimed before a run keeps a run from being watched afterwards.
    play("a claim before any run", {{Claim, kOne, "Alone", Alone}, {Watch, 0, "false", Alone}});
}

TR_TEST(run_end_tells_who_claimed_and_what_each_stage_lets_through) {
    RunEnd end;
    TR_CHECK(!end.watched());
    TR_CHECK(!end.ending());
    TR_CHECK(!end.watches_process(kProcess));
    TR_CHECK(end.watch(kProcess));
    TR_CHECK(end.watched());
    TR_CHECK(!end.ending());
    TR_CHECK(end.watches_process(kProcess));
    TR_CHECK(!end.watches_process(kProcess + 1), "a forked child is not the watched process");
    // 0 stands for nobody until a claim wins, so the claimants used in these tests are all other
    // numbers.
    TR_CHECK_EQ(end.claimant(), std::uint64_t{0});
    TR_CHECK(end.claim(77) == Claim::Watched);
    TR_CHECK_EQ(end.claimant(), std::uint64_t{77});
    TR_CHECK(end.watched(), "the watcher tells the ending");
    TR_CHECK(end.ending());
    end.announce();
    end.close();
    TR_CHECK_EQ(end.claimant(), std::uint64_t{77}, "the claimer stays through the stages");
    // Once the catcher is dropped the process no longer counts as watched, although the stage
    // itself stays Closed.
    end.drop_catcher();
    TR_CHECK(!end.watches_process(kProcess));

    RunEnd interrupted;
    TR_CHECK(interrupted.watch(kProcess));
    TR_CHECK(interrupted.claim_watched(RunEnd::kInterruptClaimant));
    // The reserved number is recorded like any other claimant, which is how an interruption can be
    // told from a crash.
    TR_CHECK_EQ(interrupted.claimant(), RunEnd::kInterruptClaimant);

    RunEnd failed;
    TR_CHECK(!failed.run_failed());
    // The failed mark is kept apart from the stages: this object was never watched or claimed.
    failed.note_failed_run();
    TR_CHECK(failed.run_failed());
}

TR_TEST(run_end_gives_the_end_to_exactly_one_of_many_racing_claims) {
    constexpr int kRounds = 200;
    constexpr int kClaimers = 4;
    for (int round = 0; round < kRounds; ++round) {
        // A won end cannot be won again, so each round needs a new object.
        RunEnd end;
        TR_CHECK(end.watch(kProcess));
        // The threads spin on this until all of them exist, so that their calls fall close
        // together instead of in the order of creation.
        std::atomic<bool> go{false};
        std::atomic<int> won{0};
        std::atomic<int> lost{0};
        std::vector<std::thread> claimers;
        for (int i = 0; i < kClaimers; ++i) {
            // The index is captured by value because the loop changes it while the thread runs.
            // The rest is captured by reference, which holds because each thread is joined before
            // the round's variables go away.
            claimers.emplace_back([&, i] {
                while (!go.load()) {
                }
                // Half of them race the run's own end, which either comes first or loses.
                const bool claimed =
                    i % 2 == 0 ? end.claim(100 + i) != Claim::Lost : end.claim_watched(100 + i);
                (claimed ? won : lost).fetch_add(1);
            });
        }
        // If unwatch comes first, the two claim_watched calls must lose and one of the two plain
        // claims wins as Alone. If a claim comes first, unwatch does nothing. The plain claims are
        // needed: with claim_watched alone, an early unwatch would leave no winner.
        std::thread unwatcher([&] {
            while (!go.load()) {
            }
            end.unwatch();
        });
        go.store(true);
        for (std::thread& claimer : claimers) {
            claimer.join();
        }
        unwatcher.join();
        TR_CHECK_EQ(won.load(), 1, "round {}", round);
        TR_CHECK_EQ(lost.load(), kClaimers - 1, "round {}", round);
        // Has to hold whichever side came first, so for an end won as Alone as well as for one won
        // while watched.
        TR_CHECK(end.ending());
        // The claimants are 100 to 103, so this also rules out the 0 that means nobody.
        TR_CHECK_GE(end.claimant(), std::uint64_t{100});
        TR_CHECK_LT(end.claimant(), std::uint64_t{100 + kClaimers});
    }
}
