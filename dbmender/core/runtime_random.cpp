/*
 * Implements the runtime's 24-bit linear congruential generator; every draw goes through advance,
 * which also keeps the last number for Draw(0).
 */
#include "runtime_random.h"

#include <bit>

namespace dbmender {

namespace {

constexpr std::uint32_t kStateMask = 0xFFFFFF;
constexpr std::uint32_t kMultiplier = 0x43FD43FD;
constexpr std::uint32_t kIncrement = 0xC39EC3;
constexpr float kStateRange = 16777216.0f;  // 2^24

}  // namespace

float RuntimeRandom::advance() noexcept
{
    // The 32-bit product wraps, and the mask keeps the low 24 bits, so the state stays below 2^24
    // and the returned float stays below 1.
    state_ = (state_ * kMultiplier + kIncrement) & kStateMask;
    last_ = static_cast<float>(state_) / kStateRange;
    return last_;
}

float RuntimeRandom::Draw() noexcept { return advance(); }

float RuntimeRandom::Draw(float x) noexcept
{
    if (x < 0.0f) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        state_ = (bits + (bits >> 24)) & kStateMask;
        return advance();
    }
    // Zero repeats the last number without moving the state; before any draw that number is 0.
    if (x == 0.0f)
        return last_;
    return advance();
}

void RuntimeRandom::Seed(double x) noexcept
{
    const auto high = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32);
    const std::uint32_t middle = ((high & 0xFFFF) ^ (high >> 16)) & 0xFFFF;
    state_ = (state_ & 0xFF00FF) | (middle << 8);
}

RuntimeRandom& ProcessRandom() noexcept
{
    static RuntimeRandom generator;
    return generator;
}

}  // namespace dbmender
