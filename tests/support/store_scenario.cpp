/*
 * Runs short text scripts against an audio frame store and reports what does not match as gtest
 * failures. Parse cuts the script into steps, each a command with arguments and, after "->",
 * expected values. Runner then takes the steps in order: it checks the grammar, calls the store,
 * checks the store's invariants and compares the expectations. Failures are non-fatal, so later
 * steps still run. Frame bytes derive from the frame's stamp through SeedOf, which lets a taken
 * frame be checked from the store's currentPts alone.
 */
#include "store_scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "store_fixture.h"

namespace qvtest {

namespace {

// Take fills the output buffer with this before each GetFrame, so out=keep can tell that nothing
// was written.
constexpr uint8_t kFill = 0xAA;

// text is kept for failure messages. words[0] is the command, followed by numbers and flags; args
// come from the left of "->" and expect from the right. In the maps a repeated key keeps its last
// value.
struct Step {
    std::string text;
    std::vector<std::string> words;
    std::map<std::string, std::string> args;
    std::map<std::string, std::string> expect;
};

// Base 0 accepts 0x10 as 16 and also reads 010 as octal 8. Text with a tail, such as 12ms, records
// a failure but still returns 12, and empty text fails and returns 0.
int64_t Number(const std::string& text) {
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0') {
        ADD_FAILURE() << "not a number: `" << text << "`";
    }
    return value;
}

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits each word at its first '='. Without a words list, as on the expectation side, a bare word
// becomes a key with an empty value, which fails later when it is checked rather than being
// dropped.
void SplitInto(const std::string& part, std::vector<std::string>* words,
               std::map<std::string, std::string>* pairs) {
    std::istringstream in(part);
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq == std::string::npos) {
            if (words != nullptr) {
                words->push_back(word);
            } else {
                (*pairs)[word] = "";
            }
        } else {
            (*pairs)[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
}

// For "put 3 at=0 by=40; take -> n=2" this gives two steps: words put and 3 with args at=0 and
// by=40, then the word take with n=2 expected. Blank steps are skipped, so a script may have empty
// lines and a closing semicolon.
std::vector<Step> Parse(const std::string& script) {
    std::vector<Step> steps;
    std::string current;
    auto flush = [&steps, &current] {
        std::string text = Trim(current);
        current.clear();
        if (text.empty()) {
            return;
        }
        Step step;
        step.text = text;
        size_t arrow = text.find("->");
        // Without an arrow the position is npos, and substr then takes the whole text.
        SplitInto(text.substr(0, arrow), &step.words, &step.args);
        if (arrow != std::string::npos) {
            SplitInto(text.substr(arrow + 2), nullptr, &step.expect);
        }
        steps.push_back(step);
    };
    for (char c : script) {
        if (c == ';' || c == '\n') {
            flush();
        } else {
            current += c;
        }
    }
    // The last step needs no separator after it.
    flush();
    return steps;
}

// What each command takes: its numbers in order, then named arguments and
// flags in any order. Anything else in a step is a typo that would test
// something other than what it says, so it fails the scenario.
struct Grammar {
    const char* command;
    size_t numbers;
    std::vector<std::string> keys;
    std::vector<std::string> flags;
};

// A new command needs a row here and a branch in Runner::Run: without the row WellFormed rejects
// it, and without the branch Run reports it as unknown.
const std::vector<Grammar>& Grammars() {
    static const std::vector<Grammar> grammars = {
        {"put", 1, {"at", "by", "len"}, {}},
        {"take", 0, {"size", "times"}, {"refill"}},
        {"clock", 1, {}, {}},
        {"clear", 3, {}, {"null"}},
        {"pts", 0, {}, {}},
        {"mute", 1, {}, {}},
        {"stop", 1, {}, {}},
        {"mode", 2, {}, {}},
        {"rate", 1, {}, {}},
        {"reset", 0, {}, {}},
        {"corrupt", 0, {}, {}},
        {"set", 0, {"cur", "buf", "under", "over"}, {}},
    };
    return grammars;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// False, with a failure naming the fault, when the step does not fit its
// command's grammar.
bool WellFormed(const Step& step) {
    if (step.words.empty()) {
        ADD_FAILURE() << "no command in `" << step.text << "`";
        return false;
    }
    const std::vector<Grammar>& grammars = Grammars();
    auto grammar = std::find_if(grammars.begin(), grammars.end(),
                                [&](const Grammar& g) { return step.words[0] == g.command; });
    if (grammar == grammars.end()) {
        ADD_FAILURE() << "unknown command in `" << step.text << "`";
        return false;
    }
    bool ok = true;
    for (size_t i = 1; i < step.words.size(); ++i) {
        // Words up to the command's count of numbers are left for Number to judge; those after it
        // must be flags. "put 3 4" fails at 4, while "take refill" passes because take has no
        // numbers. Too few numbers are caught later, by Word.
        if (i > grammar->numbers && !Contains(grammar->flags, step.words[i])) {
            ADD_FAILURE() << "unknown flag " << step.words[i] << " in `" << step.text << "`";
            ok = false;
        }
    }
    for (const auto& arg : step.args) {
        if (!Contains(grammar->keys, arg.first)) {
            ADD_FAILURE() << "unknown key " << arg.first << " in `" << step.text << "`";
            ok = false;
        }
    }
    return ok;
}

// The driver's state between steps.
class Runner {
public:
    explicit Runner(CAudioFrameBuffer& store) : store_(store) {}

    // Clearing rc_ and haveOut_ keeps an expectation from passing on an earlier step's result.
    // length_out_, cout_ and nout_ keep their last values. A malformed step is neither run nor
    // verified.
    void Run(const Step& step) {
        step_ = &step;
        rc_.reset();
        haveOut_ = false;
        if (!WellFormed(step)) {
            return;
        }
        const std::string& cmd = step.words.at(0);
        bool checkInvariants = true;
        if (cmd == "put") {
            Put(step);
        } else if (cmd == "take") {
            Take(step);
        } else if (cmd == "clock") {
            store_.SetPts(Number(Word(1)), 0);
        } else if (cmd == "clear") {
            Clear(step);
        } else if (cmd == "pts") {
            // Fills the same two fields as clear, so cout= and nout= check either command.
            store_.GetPts(&cout_, &nout_);
        } else if (cmd == "mute") {
            store_.SetMute(static_cast<int32_t>(Number(Word(1))));
        } else if (cmd == "stop") {
            store_.SetStopFileAudio(static_cast<int32_t>(Number(Word(1))));
        } else if (cmd == "mode") {
            store_.SetMode(static_cast<uint32_t>(Number(Word(1))),
                           static_cast<uint32_t>(Number(Word(2))));
        } else if (cmd == "rate") {
            rc_ = store_.SetRate(static_cast<int32_t>(Number(Word(1))));
        } else if (cmd == "reset") {
            store_.Reset();
        } else if (cmd == "corrupt") {
            // Damages the list on purpose, so the invariant check is left out for this step alone;
            // it is back for the next one.
            store_.tail.store(store_.head.load());
            checkInvariants = false;
        } else if (cmd == "set") {
            Set(step);
        } else {
            ADD_FAILURE() << "unknown command in `" << step.text << "`";
        }
        if (checkInvariants) {
            CheckConsistent();
        }
        Verify(step);
    }

private:
    // The "0" returned for a missing word lets Number succeed, so the step reports one failure
    // instead of two. The command still runs, with 0.
    std::string Word(size_t i) const {
        if (i >= step_->words.size()) {
            ADD_FAILURE() << "missing argument " << i << " in `" << step_->text << "`";
            return "0";
        }
        return step_->words[i];
    }

    static bool HasFlag(const Step& step, const char* flag) {
        return std::find(step.words.begin() + 1, step.words.end(), flag) != step.words.end();
    }

    // Gives the fallback only when the key is absent; a value that is present but malformed goes
    // through Number and fails there.
    int64_t Arg(const Step& step, const char* key, int64_t fallback) const {
        auto it = step.args.find(key);
        return it == step.args.end() ? fallback : Number(it->second);
    }

    void PutOne() {
        // Bytes and stamp both come from nextAt_, and VerifyOut relies on that link to rebuild the
        // frame.
        PutPattern(store_, length_, SeedOf(nextAt_), nextAt_);
        nextAt_ += by_;
    }

    // at, by and len stay in force for later steps. After "put 3 at=0 by=40" the stamps 0, 40 and
    // 80 are used and nextAt_ is 120, so a plain "put 1" goes on from there, and so does a take
    // with refill.
    void Put(const Step& step) {
        int64_t n = Number(Word(1));
        nextAt_ = Arg(step, "at", nextAt_);
        by_ = Arg(step, "by", by_);
        length_ = static_cast<int32_t>(Arg(step, "len", length_));
        for (int64_t i = 0; i < n; ++i) {
            PutOne();
        }
    }

    void Take(const Step& step) {
        // Unlike the put settings, size goes back to 640 when a step does not name it.
        size_ = static_cast<uint32_t>(Arg(step, "size", 640));
        int64_t times = Arg(step, "times", 1);
        bool refill = HasFlag(step, "refill");
        for (int64_t i = 0; i < times; ++i) {
            if (refill) {
                PutOne();
            }
            // Exactly the caller's size, so a write past it is caught.
            out_.reset(new uint8_t[size_]);
            std::memset(out_.get(), kFill, size_);
            // Goes in as the room in the buffer and comes back as the length GetFrame reports,
            // hence the check against size_ below.
            length_out_ = size_;
            rc_ = store_.GetFrame(out_.get(), &length_out_);
            haveOut_ = true;
            if (length_out_ > size_) {
                ADD_FAILURE() << "`" << step.text << "` call " << i << ": *length " << length_out_
                              << " exceeds the size " << size_;
            }
            // Checks between the calls of one step; Run makes the check after the last. rc, len
            // and out then describe the last call only.
            if (i + 1 < times) {
                CheckConsistent();
            }
        }
    }

    void Clear(const Step& step) {
        bool null = HasFlag(step, "null");
        // With -1 set beforehand, an output the store leaves alone shows as -1, and so do both
        // when the null flag passes null pointers.
        cout_ = -1;
        nout_ = -1;
        rc_ = store_.ClearAudioFrames(static_cast<uint32_t>(Number(Word(1))),
                                      static_cast<uint32_t>(Number(Word(2))),
                                      static_cast<uint64_t>(Number(Word(3))),
                                      null ? nullptr : &cout_, null ? nullptr : &nout_);
    }

    void Set(const Step& step) {
        // Writes the store's fields directly, past its methods, to put it in a state that a script
        // could otherwise reach only by many steps. Run checks the invariants afterwards.
        for (const auto& [key, value] : step.args) {
            int64_t v = Number(value);
            if (key == "cur") {
                store_.currentPts.store(v);
            } else if (key == "buf") {
                store_.buffering.store(static_cast<int32_t>(v));
            } else if (key == "under") {
                store_.underrunRun.store(static_cast<int32_t>(v));
            } else if (key == "over") {
                store_.overrunRun.store(static_cast<int32_t>(v));
            } else {
                ADD_FAILURE() << "unknown field " << key << " in `" << step.text << "`";
            }
        }
    }

    void CheckConsistent() {
        std::string why;
        if (!store_.CheckInvariants(&why)) {
            ADD_FAILURE() << "after `" << step_->text << "`: " << why;
        }
    }

    void Expect(const std::string& key, int64_t actual, const std::string& wanted) {
        // The wanted text goes through Number, so an expectation may be written in hex.
        int64_t value = Number(wanted);
        if (actual != value) {
            ADD_FAILURE() << "after `" << step_->text << "`: " << key << " is " << actual
                          << ", expected " << value;
        }
    }

    void VerifyOut(const std::string& key, const std::string& wanted) {
        if (!haveOut_) {
            ADD_FAILURE() << key << " checked after `" << step_->text << "`, which takes nothing";
            return;
        }
        const uint8_t* out = out_.get();
        if (key == "zeros") {
            size_t k = static_cast<size_t>(Number(wanted));
            // zeros=K looks at the first K bytes, and at no more than the buffer holds, so a
            // larger K means the whole buffer.
            for (size_t i = 0; i < k && i < size_; ++i) {
                if (out[i] != 0) {
                    ADD_FAILURE() << "after `" << step_->text << "`: byte " << i << " is "
                                  << int(out[i]) << ", expected 0";
                    return;
                }
            }
        } else if (wanted == "keep") {
            for (size_t i = 0; i < size_; ++i) {
                if (out[i] != kFill) {
                    ADD_FAILURE() << "after `" << step_->text << "`: byte " << i << " was written";
                    return;
                }
            }
        } else if (wanted == "frame") {
            std::vector<uint8_t> frame =
                FramePattern(static_cast<int32_t>(length_out_), SeedOf(store_.currentPts.load()));
            // A length of 0 has to be refused separately, since memcmp over no bytes reports a
            // match.
            if (length_out_ == 0 || std::memcmp(out, frame.data(), length_out_) != 0) {
                ADD_FAILURE() << "after `" << step_->text << "`: the buffer does not hold the "
                              << length_out_ << " bytes of the frame stamped "
                              << store_.currentPts.load();
            }
        } else {
            ADD_FAILURE() << "unknown out=" << wanted;
        }
    }

    void Verify(const Step& step) {
        // The map yields its keys in alphabetical order, so failures may come in another order
        // than the script lists them.
        for (const auto& [key, wanted] : step.expect) {
            if (key == "rc") {
                // take, clear and rate set a result. The others leave rc_ empty, as does a take
                // with times=0.
                if (!rc_) {
                    ADD_FAILURE() << "rc checked after `" << step.text << "`, which has none";
                } else {
                    Expect(key, *rc_, wanted);
                }
            } else if (key == "len") {
                Expect(key, length_out_, wanted);
            } else if (key == "n") {
                Expect(key, store_.GetFrameCount(), wanted);
            } else if (key == "cur") {
                Expect(key, store_.currentPts.load(), wanted);
            } else if (key == "nxt") {
                Expect(key, store_.nextPts.load(), wanted);
            } else if (key == "ref") {
                Expect(key, store_.referencePts.load(), wanted);
            } else if (key == "head") {
                // The count is tested first, so that head is not followed on an empty store.
                if (store_.GetFrameCount() == 0) {
                    ADD_FAILURE() << "head checked after `" << step.text << "` on an empty store";
                } else {
                    Expect(key, store_.head.load()->pts.load(), wanted);
                }
            } else if (key == "buf") {
                Expect(key, store_.buffering.load(), wanted);
            } else if (key == "under") {
                Expect(key, store_.underrunRun.load(), wanted);
            } else if (key == "over") {
                Expect(key, store_.overrunRun.load(), wanted);
            } else if (key == "mode") {
                Expect(key, store_.mode.load(), wanted);
            } else if (key == "thr") {
                Expect(key, store_.startThreshold.load(), wanted);
            } else if (key == "used") {
                Expect(key, store_.GetUsedBytes(), wanted);
            } else if (key == "cout") {
                Expect(key, cout_, wanted);
            } else if (key == "nout") {
                Expect(key, nout_, wanted);
            } else if (key == "out" || key == "zeros") {
                VerifyOut(key, wanted);
            } else {
                ADD_FAILURE() << "unknown expectation " << key << " in `" << step.text << "`";
            }
        }
    }

    CAudioFrameBuffer& store_;
    const Step* step_ = nullptr;
    int64_t nextAt_ = 0;
    int64_t by_ = 0;
    int32_t length_ = 320;
    uint32_t size_ = 0;
    uint32_t length_out_ = 0;
    std::unique_ptr<uint8_t[]> out_;
    bool haveOut_ = false;
    std::optional<int64_t> rc_;
    int64_t cout_ = -1;
    int64_t nout_ = -1;
};

}  // namespace

// The low half is multiplied first, then the high half is xored in, so stamps that differ only
// above bit 31 get different seeds: 1 gives 2654435761 and 2^32 + 1 gives 2654435760.
uint32_t SeedOf(int64_t pts) {
    uint64_t bits = static_cast<uint64_t>(pts);
    return static_cast<uint32_t>(bits) * 2654435761u ^ static_cast<uint32_t>(bits >> 32);
}

// The runner lives for one script. A second script on the same store finds its frames still there,
// but stamps start again at 0 with step 0 and length 320.
void RunScenario(CAudioFrameBuffer& store, const std::string& script) {
    Runner runner(store);
    for (const Step& step : Parse(script)) {
        runner.Run(step);
    }
}

void RunScenario(const std::string& script) {
    auto store = MakeStore();
    RunScenario(*store, script);
}

}  // namespace qvtest
