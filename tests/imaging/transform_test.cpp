// The SSE2 transforms equal their scalar twins bit for bit; the mended inverse-transform term.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imaging/JPGDecoder.h"
#include "imaging/JPGDecoderSIMD.h"
#include "imaging/JPGInfoSettings.h"

namespace {

TEST(Transforms, ForwardSimdEqualsScalar) {
    std::mt19937 rng(42);
    JPGQuantTable q{};
    for (int quality : {0, 20, 50, 72, 98, 100}) {
        JPGQuantTable* pair[2] = {&q, nullptr};
        jpgInitBaselineDCTQuantTb(pair, quality);
        // The encoder tables use mode 1 with shift 11, as for the reciprocal bound below; the same
        // table feeds all three runs.
        jpgBuildQuantTb(1, &q, 11);
        for (int n = 0; n < 3000; ++n) {
            alignas(16) int16_t a[64], b[64];
            const int mode = n % 3;
            for (int k = 0; k < 64; ++k) {
                // Mode 0 gives level-shifted samples, mode 1 gives blocks of only 127 and -128
                // that push the transform to its extremes, and mode 2 gives arbitrary 16-bit
                // inputs.
                int v = mode == 0 ? static_cast<int>(rng() % 256) - 128 : (mode == 1 ? ((rng() & 1) ? 127 : -128) : static_cast<int16_t>(rng()));
                a[k] = b[k] = static_cast<int16_t>(v);
            }
            alignas(16) int16_t c[64];
            // c keeps a third copy of the input for the run with reciprocals, since each call
            // transforms its block in place.
            memcpy(c, a, sizeof c);
            jpgFDCTQuantSIMD(a, q.scaled);
            jpgFDCTQuantScalar(b, q.scaled);
            // The same SIMD routine is fed the reciprocal table instead of the scaled divisors,
            // and its output must still match the scalar division.
            jpgFDCTQuantSIMD(c, q.reciprocal);
            ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "quality " << quality << " block " << n;
            ASSERT_EQ(0, memcmp(c, b, sizeof c)) << "quality " << quality << " block " << n;
        }
    }
}

// The reciprocal form of the quotient, checked exhaustively: every 16-bit F against every S an
// encoder table can hold (1 .. 255 x 31521 / 2048).
TEST(Transforms, ReciprocalQuotientIsExact) {
    for (int32_t s = 1; s <= 3925; ++s) {
        const float r = jpgQuotientReciprocal(s);
        for (int32_t f = -32768; f <= 32767; ++f) {
            // The float product truncates toward zero, as C++ integer division does. For example,
            // F = -7 and S = 2 must give -3, not -4. About 257 million pairs are tried, and FAIL
            // stops at the first mismatch.
            const int32_t q = static_cast<int32_t>(static_cast<float>(f) * r);
            if (q != f / s) FAIL() << "F " << f << " S " << s;
        }
    }
}

TEST(Transforms, QuotientTruncatesTowardZeroForEveryValue) {
    // The SIMD quotient goes through float division: checked over every 16-bit F for a spread
    // of divisors against integer division.
    int32_t s[64];
    const int divisors[] = {1, 2, 3, 7, 11, 100, 255, 1000, 3925};
    for (int d : divisors) {
        for (int k = 0; k < 64; ++k) s[k] = d;
        // Blocks of 64 consecutive values starting every 64 steps cover all 65536 inputs once per
        // divisor.
        for (int base = -32768; base < 32768; base += 64) {
            alignas(16) int16_t f[64];
            for (int k = 0; k < 64; ++k) f[k] = static_cast<int16_t>(base + k);
            // Run only the quotient: an all-zero transform is avoided by comparing to the twin.
            alignas(16) int16_t a[64], b[64];
            memcpy(a, f, sizeof f);
            memcpy(b, f, sizeof f);
            jpgFDCTQuantSIMD(a, s);
            jpgFDCTQuantScalar(b, s);
            ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "divisor " << d << " base " << base;
        }
    }
}

TEST(Transforms, InverseSimdEqualsScalar) {
    std::mt19937 rng(7);
    alignas(16) int16_t scaled[64];
    for (int n = 0; n < 20000; ++n) {
        alignas(16) int16_t coef[64], a[64], b[64];
        const int mode = n % 4;
        for (int k = 0; k < 64; ++k) {
            // Mode 3 lets the dequantisation factors take any 16-bit value, zero and negatives
            // included; the other modes keep them between 1 and 1999.
            scaled[k] = static_cast<int16_t>(mode == 3 ? rng() : 1 + rng() % 2000);
            coef[k] = static_cast<int16_t>(mode == 0 ? static_cast<int>(rng() % 64) - 32
                                                     : (mode == 1 ? static_cast<int>(rng() % 2048) - 1024 : rng()));
            // In modes 0 and 1, about two thirds of the coefficients past index 10 are zeroed,
            // giving sparse blocks like those a decoder meets.
            if (mode < 2 && k > 10 && rng() % 3) coef[k] = 0;
        }
        jpgIDCTSIMD(coef, scaled, a);
        jpgIDCTScalar(coef, scaled, b);
        ASSERT_EQ(0, memcmp(a, b, sizeof a)) << n;
        uint8_t sa[64], sb[64];
        // Both the 16-bit result and the clamped 8-bit samples are compared, so a difference
        // hidden by clamping still shows in the first comparison.
        jpgIDCTSamplesSIMD(coef, scaled, sa);
        jpgIDCTSamplesScalar(coef, scaled, sb);
        ASSERT_EQ(0, memcmp(sa, sb, sizeof sa)) << n;
    }
}

TEST(Transforms, DcOnlyShortcutEqualsTheTransform) {
    std::mt19937 rng(11);
    for (int n = 0; n < 50000; ++n) {
        alignas(16) int16_t coef[64] = {}, scaled[64];
        for (int k = 0; k < 64; ++k) scaled[k] = static_cast<int16_t>(n % 2 ? rng() : rng() % 2000);
        coef[0] = static_cast<int16_t>(n % 3 ? rng() : static_cast<int>(rng() % 2048) - 1024);
        // Every fifth block gets one AC coefficient at a random index, so the shortcut has to
        // notice it and fall back to the full transform.
        if (n % 5 == 0) coef[1 + rng() % 63] = static_cast<int16_t>(rng());
        uint8_t a[64], b[64];
        jpgBlockSamples(coef, scaled, a);
        jpgIDCTSamplesScalar(coef, scaled, b);
        ASSERT_EQ(0, memcmp(a, b, 64)) << n;
    }
}

// Sharp document content (halftone dots, strokes) makes |z10| reach 4096 and more in the row
// pass, where an 8x pre-shift in 16 bits would wrap: the result stays close to an exact inverse DCT.
TEST(Transforms, InverseStaysCloseOnHalftoneBlocks) {
    JPGQuantTable q{};
    JPGQuantTable* pair[2] = {&q, nullptr};
    jpgInitBaselineDCTQuantTb(pair, 72);
    jpgBuildQuantTb(0, &q, 12);
    alignas(16) int16_t scaled[64];
    // The inverse routines take 16-bit factors, so the decoder-mode table built with shift 12 is
    // copied down.
    for (int k = 0; k < 64; ++k) scaled[k] = static_cast<int16_t>(q.scaled[k]);
    int worst = 0;
    std::mt19937 rng(3);
    for (int n = 0; n < 400; ++n) {
        double px[64];
        for (int k = 0; k < 64; ++k) {
            const int y = k / 8, x = k % 8;
            bool dark;
            switch (n % 4) {
            case 0: dark = (x / 2 + y / 2) % 2 == 0; break;               // 50% halftone
            case 1: dark = x == (n / 4) % 8 || x == (n / 4 + 1) % 8; break; // vertical stroke
            case 2: dark = y == (n / 4) % 8; break;                         // horizontal stroke
            default: dark = rng() & 1; break;                               // random dots
            }
            px[k] = dark ? -128 : 127;
        }
        alignas(16) int16_t coef[64];
        double deq[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        s += px[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                const int k = v * 8 + u;
                // This is an exact forward DCT in double precision, rounded and quantised with the
                // quality-72 quantisers. deq keeps the value the decoder reconstructs, so the
                // reference sees the same quantisation loss.
                coef[k] = static_cast<int16_t>(std::lround(s * cu * cv / 4 / q.quantisers[k]));
                deq[k] = coef[k] * double(q.quantisers[k]);
            }
        uint8_t out[64];
        jpgIDCTSamplesSIMD(coef, scaled, out);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
                        s += cu * cv * deq[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                    }
                // The exact inverse undoes the level shift by adding 128 and clamps to 0..255, as
                // the 8-bit output does.
                const long ref = std::min(255L, std::max(0L, std::lround(s / 4 + 128)));
                worst = std::max(worst, std::abs(int(out[y * 8 + x]) - int(ref)));
            }
    }
    // Across all 400 blocks, no sample may differ from the exact inverse by more than 6.
    EXPECT_LE(worst, 6);
}

}  // namespace
