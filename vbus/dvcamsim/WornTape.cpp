/*
 * Decides which blocks of a tape frame are damaged on a given pass, and writes that damage into a
 * copy of the frame. Nothing is remembered between calls: each decision comes from a Draw, a
 * number stream started from the seed, frame, pass and purpose, so asking again gives the same
 * answer. damage() first settles whether the frame is stuck, then collects hits through
 * drawHits(), and apply() hands those hits to a DamagePlan.
 */
#include "vbus/dvcamsim/WornTape.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace dvcamsim {

namespace {

constexpr int kVideoBlocks = 135;
constexpr int kAudioBlocks = 9;
constexpr int kErrorSta[] = {2, 4, 6, 7, 10, 12, 14, 15};
// A stuck frame whose damage moves: its first run of video blocks moves on
// this many blocks a pass. 37 and 135 have no common factor, so 135 passes
// in a row never put the run at the same place twice.
constexpr int kMovingStep = 37;

// What a draw is for, so that the draws of one frame and pass differ.
enum Purpose : std::uint64_t { kStuckDraw = 1, kPassDraw = 2, kHitsDraw = 3 };

// SplitMix64: a small, well-mixed generator, the same on every machine and
// library (std::uniform_*_distribution are not).
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The same four arguments give the same numbers in the same order. Callers therefore depend on the
// order of their calls: one draw added or moved changes the damage that existing seeds stand for.
class Draw {
public:
    Draw(std::uint64_t seed, long frame, long pass, Purpose purpose)
        : state_(mix(mix(mix(seed) ^ std::uint64_t(frame)) ^ std::uint64_t(pass)) ^ purpose)
    {
    }
    std::uint64_t next()
    {
        state_ += 0x9E3779B97F4A7C15ULL;
        return mix(state_);
    }
    // In [0, 1), from the top 53 bits.
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    // n must be above 0. The remainder favours small values slightly, which does not matter for
    // the small n used here.
    int below(int n) { return int(next() % std::uint64_t(n)); }

private:
    std::uint64_t state_;
};

// Appends to what damage already holds, so a hit drawn earlier stays in front of these.
void drawHits(Draw &draw, int sequences, WornDamage &damage)
{
    const int hits = 1 + draw.below(3);
    for (int i = 0; i < hits; ++i) {
        const int what = draw.below(100);
        const int sequence = draw.below(sequences);
        if (what < 60) {
            const int first = draw.below(kVideoBlocks);
            // The run is cut at the sequence's last block: first 130 and a draw of 11 give 130 to
            // 134, not 141.
            const int last = std::min(kVideoBlocks - 1, first + draw.below(12));
            damage.video.push_back({sequence, first, last, kErrorSta[draw.below(8)]});
        } else if (what < 88) {
            const int first = draw.below(kAudioBlocks);
            damage.audio.push_back(
                {sequence, first, std::min(kAudioBlocks - 1, first + draw.below(2))});
        } else {
            // Two hits may name the same sequence; the bit is then simply set again.
            damage.droppedSequences |= 1u << sequence;
        }
    }
}

bool parseShare(const std::string &text, double &value)
{
    // Letting only digits and points through keeps out signs, exponents, "inf" and "nan", which
    // strtod would accept. The check of end below rejects "1.2.3" and a lone ".".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && value >= 0.0 && value <= 1.0;
}

}  // namespace

bool parseWornOptions(
    const std::string &text, char separator, WornOptions &options, std::string &error)
{
    const std::string sep(1, separator);
    const std::string form = "SEED" + sep + "RATE[" + sep + "STUCK]";
    std::vector<std::string> parts;
    std::stringstream items(text);
    for (std::string part; std::getline(items, part, separator);)
        parts.push_back(part);
    // getline yields no empty item after a final separator. Without this "7,0.1," would pass as
    // two items; with it the empty third one fails as a share.
    if (!text.empty() && text.back() == separator)
        parts.push_back("");
    if (parts.size() < 2 || parts.size() > 3) {
        error = "needs " + form + ", e.g. 7" + sep + "0.1" + sep + "0.02, not '" + text + "'";
        return false;
    }
    // Filled in apart from options, so that the caller's value is untouched on an error.
    WornOptions parsed;
    const std::string &seed = parts[0];
    // strtoull reports overflow only through errno and does not clear it on success. It also takes
    // leading blanks and a minus sign, hence the test for digits.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(seed.c_str(), &end, 10);
    if (seed.empty() || seed.find_first_not_of("0123456789") != std::string::npos || errno != 0 ||
        end != seed.c_str() + seed.size()) {
        error = "the seed is a number from 0, not '" + seed + "'";
        return false;
    }
    parsed.seed = value;
    if (!parseShare(parts[1], parsed.rate)) {
        error = "the rate is a share from 0 to 1 (e.g. 0.1), not '" + parts[1] + "'";
        return false;
    }
    if (parts.size() == 3 && !parseShare(parts[2], parsed.stuck)) {
        error = "the stuck share is a share from 0 to 1 (e.g. 0.02), not '" + parts[2] + "'";
        return false;
    }
    options = parsed;
    return true;
}

int WornDamage::staAt(int sequence, int block) const
{
    int sta = 0;
    // No return at the first match: the last hit that covers the block has to win, as it does when
    // the hits are applied in order.
    for (const auto &hit : video)
        if (hit.sequence == sequence && block >= hit.firstBlock && block <= hit.lastBlock)
            sta = hit.sta;
    return sta;
}

bool WornDamage::audioErrorAt(int sequence, int block) const
{
    return std::any_of(audio.begin(), audio.end(), [&](const WornAudioHit &hit) {
        return hit.sequence == sequence && block >= hit.firstBlock && block <= hit.lastBlock;
    });
}

const char *wornKindName(WornDamage::Kind kind)
{
    switch (kind) {
    case WornDamage::Kind::None:
        return "none";
    case WornDamage::Kind::Pass:
        return "this pass";
    case WornDamage::Kind::StuckSame:
        return "stuck";
    case WornDamage::Kind::StuckMoving:
        return "stuck, moving";
    }
    // Reached only by a value outside the enum. With no default case above, compilers can warn
    // when a new kind is not handled.
    return "?";
}

bool WornTape::stuck(long frame) const
{
    if (!on_ || options_.stuck <= 0.0)
        return false;
    // Pass 0 stands for the frame as a whole, since real passes start at 1. unit() stays below 1,
    // so a share of 1 makes every frame stuck.
    return Draw(options_.seed, frame, 0, kStuckDraw).unit() < options_.stuck;
}

WornDamage WornTape::damage(long frame, int pass, bool pal) const
{
    WornDamage damage;
    if (!on_ || pass < 1 || frame < 0)
        return damage;
    const int sequences = pal ? 12 : 10;
    if (stuck(frame)) {
        // Drawn with pass 0, so the choice of kind and everything else taken from frameDraw is the
        // same on every pass.
        Draw frameDraw(options_.seed, frame, 0, kHitsDraw);
        if (frameDraw.below(2) == 0) {
            damage.kind = WornDamage::Kind::StuckSame;
            drawHits(frameDraw, sequences, damage);
        } else {
            damage.kind = WornDamage::Kind::StuckMoving;
            const int sequence = frameDraw.below(sequences);
            const int start = frameDraw.below(kVideoBlocks);
            const int length = 1 + frameDraw.below(8);
            // With start 100 the run begins at block 100 on pass 1, at 2 on pass 2 (137 - 135) and
            // at 39 on pass 3. The product is taken as long so that a high pass number does not
            // overflow int.
            const int first = int((start + long(kMovingStep) * (pass - 1)) % kVideoBlocks);
            damage.video.push_back({sequence, first, std::min(kVideoBlocks - 1, first + length - 1),
                kErrorSta[frameDraw.below(8)]});
            // These hits come after the moving run and may overwrite part of its STA.
            Draw passDraw(options_.seed, frame, pass, kHitsDraw);
            drawHits(passDraw, sequences, damage);
        }
        return damage;
    }
    // A rate of 0 never damages and a rate of 1 always does, as unit() lies in [0, 1).
    if (Draw(options_.seed, frame, pass, kPassDraw).unit() >= options_.rate)
        return damage;
    damage.kind = WornDamage::Kind::Pass;
    // A stream of its own: the one above has just been tested against the rate, so its first
    // number is no longer evenly spread.
    Draw hits(options_.seed, frame, pass, kHitsDraw);
    drawHits(hits, sequences, damage);
    return damage;
}

FrameDamage WornTape::apply(const WornDamage &damage, std::uint8_t *bytes, std::size_t size)
{
    DamagePlan plan;
    auto entry = [](DamageEntry::Kind kind, int sequence, int first, int last) {
        DamageEntry e;
        e.kind = kind;
        e.firstSequence = e.lastSequence = sequence;
        e.firstBlock = first;
        e.lastBlock = last;
        return e;
    };
    // Added in list order, which decides the STA where runs overlap and must agree with staAt().
    for (const auto &hit : damage.video) {
        DamageEntry e = entry(DamageEntry::Kind::Sta, hit.sequence, hit.firstBlock, hit.lastBlock);
        e.sta = hit.sta;
        plan.add(e);
    }
    for (const auto &hit : damage.audio)
        plan.add(entry(DamageEntry::Kind::Audio, hit.sequence, hit.firstBlock, hit.lastBlock));
    // A dropped sequence has no block range, so its entry gets the empty one 0 to -1.
    for (int s = 0; s < 32; ++s)
        if (damage.droppedSequences >> s & 1)
            plan.add(entry(DamageEntry::Kind::Drop, s, 0, -1));
    return plan.apply(0, bytes, size);
}

}  // namespace dvcamsim
