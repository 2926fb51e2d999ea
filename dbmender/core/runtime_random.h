// RuntimeRandom: the pseudo-random generator of the client's runtime,
// reproduced bit for bit, because the password hash that the client and this
// program share is built on its sequence.
//
// The state is a 24-bit integer, 0x50000 at process start. Each draw
// advances it as state := (state * 0x43FD43FD + 0xC39EC3) mod 2^24 and
// returns state / 2^24 as a single-precision value in [0, 1).
#pragma once

#include <cstdint>

namespace dbmender {

class RuntimeRandom {
public:
    static constexpr std::uint32_t kStartState = 0x50000;

    // The next number of the sequence.
    float Draw() noexcept;
    // With x < 0: the state is set from the 32 bits of x as a single-precision
    // value, so the same x always gives the same number, and the number that
    // follows is returned. With x == 0: the last number again. With x > 0:
    // the next number, as Draw().
    float Draw(float x) noexcept;
    // Randomize with a number: h := the upper 32 bits of x as a double; bits
    // 8 to 23 of the state become (h mod 2^16) XOR (h >> 16), the others stay.
    void Seed(double x) noexcept;

    std::uint32_t state() const noexcept { return state_; }

private:
    float advance() noexcept;

    std::uint32_t state_ = kStartState;
    float last_ = 0.0f;
};

// The process-wide generator, as the runtime keeps one per process.
RuntimeRandom& ProcessRandom() noexcept;

}  // namespace dbmender
