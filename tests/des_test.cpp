// SPDX-License-Identifier: MIT
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "des/des.hpp"
#include "des/key_schedule.hpp"
#include "hex.hpp"
#include "test_support/bit_order.hpp"
#include "test_support/default_key.hpp"

namespace {

using Block = std::array<std::uint8_t, 8>;
using Schedule = std::array<std::uint32_t, 32>;

// Checks the cipher against known DES answers, then checks properties of its key schedule. The
// cipher keeps one schedule in force, active_schedule, which des_set_key and des_load_schedule
// replace and des_crypt_block uses, so each test must install a key before it transforms a block.
// Keys in the published table are written in the standard's bit order and pass through
// in_cipher_bit_order first. The schedule tests compare copies of the words, since the next key
// overwrites the originals.
struct KnownAnswer {
    const char* key;  // in the standard's bit order
    const char* plaintext;
    const char* ciphertext;
};

// Published answers of standard DES.
constexpr KnownAnswer published[] = {
    // NIST SP 800-17, variable plaintext
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"0101010101010101", "1000000000000000", "4bd388ff6cd81d4f"},
    {"0101010101010101", "0800000000000000", "20b9e767b2fb1456"},
    {"0101010101010101", "0400000000000000", "55579380d77138ef"},
    {"0101010101010101", "0200000000000000", "6cc5defaaf04512f"},
    {"0101010101010101", "0100000000000000", "0d9f279ba5d87260"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    // NIST SP 800-17, variable key
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"2001010101010101", "0000000000000000", "7ad16ffb79c45926"},
    {"1001010101010101", "0000000000000000", "d3746294ca6a6cf3"},
    {"0801010101010101", "0000000000000000", "809f5f873c1fd761"},
    {"0401010101010101", "0000000000000000", "c02faffec989d1fc"},
    {"0201010101010101", "0000000000000000", "4615aa1d33e72f10"},
    // NIST SP 800-17, permutation operation
    {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"1007103489988020", "0000000000000000", "0c0cc00c83ea48fd"},
    {"10071034c8980120", "0000000000000000", "83bc8ef3a6570183"},
    {"1046103489988020", "0000000000000000", "df725dcad94ea2e9"},
    // NIST SP 800-17, substitution table
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    {"07a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"},
    {"3849674c2602319e", "51454b582ddf440a", "7178876e01f19b2a"},
    {"04b915ba43feb5b6", "42fd443059577fa2", "af37fb421f8c4095"},
    {"0113b970fd34f2ce", "059b5e0851cf143a", "86a560f10ec6d85b"},
    // FIPS 81, the ECB example ("Now is t")
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    // the textbook worked example of DES
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
};

// Keys whose every byte reads the same in both bit orders, so they give
// standard DES as they stand. The last row was generated with
// `openssl enc -des-ecb -nopad` (legacy provider).
constexpr KnownAnswer bit_order_palindromes[] = {
    {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
    {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
    {"18243c425a667e99", "0123456789abcdef", "e4412204d19aff44"},
};

// The key that gives, under this cipher's bit order, the standard's result
// for a key written in the standard's order.
Block in_cipher_bit_order(const char* standard_key) {
    Block key = block_from_hex(standard_key);
    // Reversing twice gives the original, so the helper that turns a cipher key into the
    // standard's order also serves for the way back. It works in place here. For example 0x23,
    // 00100011 in binary, becomes 11000100, which is 0xc4.
    reverse_key_bits(key.data(), key.data());
    return key;
}

// Takes no key or direction: the result depends on whichever schedule was installed last, so a
// call after the wrong des_set_key gives a wrong block without any error.
Block crypt(const Block& input) {
    Block output{};
    des_crypt_block(input.data(), output.data());
    return output;
}

Schedule schedule_in_force() {
    Schedule words{};
    // The length comes from active_schedule, which must therefore fit the 32 words, 128 bytes, of
    // Schedule. Were it shorter, the remaining words would stay zero.
    std::memcpy(words.data(), active_schedule, sizeof active_schedule);
    return words;
}

// Leaves the key it was given in force as a side effect; callers that go on to crypt a block rely
// on that or must set another key.
Schedule schedule_of(const Block& key, int direction) {
    des_set_key(key.data(), direction);
    return schedule_in_force();
}

void expect_encrypts_and_decrypts(const KnownAnswer& answer, const Block& key) {
    SCOPED_TRACE(std::string("key ") + answer.key + ", plaintext " + answer.plaintext);
    des_set_key(key.data(), DES_ENCRYPT);
    EXPECT_EQ(to_hex(crypt(block_from_hex(answer.plaintext)).data(), 8), answer.ciphertext);
    // The direction is part of the schedule, so decrypting needs the key set again, not just
    // another call of crypt.
    des_set_key(key.data(), DES_DECRYPT);
    EXPECT_EQ(to_hex(crypt(block_from_hex(answer.ciphertext)).data(), 8), answer.plaintext);
}

TEST(DesCipher, MeetsPublishedAnswersUnderTheBitReversedKey) {
    for (const auto& answer : published) expect_encrypts_and_decrypts(answer, in_cipher_bit_order(answer.key));
}

TEST(DesCipher, KeysThatReadTheSameInBothBitOrdersGiveStandardDes) {
    // No conversion here: a byte such as 0x18, 00011000 in binary, is its own mirror image, so
    // both orders name the same key.
    for (const auto& answer : bit_order_palindromes) expect_encrypts_and_decrypts(answer, block_from_hex(answer.key));
}

TEST(DesCipher, DecryptingUndoesEncryptingForAnyBlock) {
    const Block key = std::to_array(default_password_file_key);
    // The third block is the text "secret" padded with two zero bytes to the block size.
    const Block blocks[] = {block_from_hex("0000000000000000"), block_from_hex("ffffffffffffffff"),
                            block_from_hex("7365637265740000"), block_from_hex("0123456789abcdef")};
    for (const auto& block : blocks) {
        des_set_key(key.data(), DES_ENCRYPT);
        const Block encrypted = crypt(block);
        // Without this, a transform that merely copied its input would pass the round trip.
        EXPECT_NE(encrypted, block);
        des_set_key(key.data(), DES_DECRYPT);
        EXPECT_EQ(crypt(encrypted), block);
    }
}

TEST(DesCipher, EveryDirectionButDecryptGivesTheEncryptionSchedule) {
    const Block key = block_from_hex("133457799bbcdff1");
    const Schedule encryption = schedule_of(key, DES_ENCRYPT);
    // Values on both sides of zero and at the limits of int, so that a test of the sign or of a
    // single bit in place of a comparison with DES_DECRYPT would show.
    for (int direction : {2, -1, 255, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(schedule_of(key, direction), encryption);
    }
    // Guards the loop above, which would also pass if the direction were ignored altogether. It
    // needs a key whose two schedules differ; one of DES's weak keys, with equal round keys, would
    // fail here.
    EXPECT_NE(schedule_of(key, DES_DECRYPT), encryption);
}

// The top bit in this cipher's order is the lowest bit in the standard's, the parity bit, which
// the DES key schedule drops: 0x01 there is 0x80 here.
TEST(DesCipher, TheTopBitOfEachKeyByteHasNoEffect) {
    for (const auto& answer : published) {
        const Block key = in_cipher_bit_order(answer.key);
        const Schedule schedule = schedule_of(key, DES_ENCRYPT);
        Block all_flipped = key;
        for (std::size_t i = 0; i < 8; ++i) {
            Block flipped = key;
            flipped[i] ^= 0x80;
            // Accumulates over the passes, while flipped starts afresh from the key each time.
            // After the eighth pass all eight top bits are inverted, which shows that they have no
            // effect together either.
            all_flipped[i] ^= 0x80;
            EXPECT_EQ(schedule_of(flipped, DES_ENCRYPT), schedule) << answer.key << " byte " << i;
        }
        EXPECT_EQ(schedule_of(all_flipped, DES_ENCRYPT), schedule) << answer.key;
        // Any other bit does matter.
        Block low_flipped = key;
        // This is the standard's 0x80 bit of the first byte, a real key bit, so the schedule must
        // change. It proves that the comparisons above can fail.
        low_flipped[0] ^= 0x01;
        EXPECT_NE(schedule_of(low_flipped, DES_ENCRYPT), schedule) << answer.key;
    }
}

TEST(DesCipher, ScheduleWordsHoldSixBitGroupsInTheLowBitsOfEachByte) {
    for (const auto& answer : published) {
        // Each of the 16 rounds uses 48 key bits, that is eight groups of six, held four to a
        // word: two words a round, 32 in all. The mask picks the two bits of each byte that a
        // group leaves free.
        for (auto word : schedule_of(in_cipher_bit_order(answer.key), DES_DECRYPT))
            EXPECT_EQ(word & 0xc0c0c0c0u, 0u) << answer.key;
    }
}

TEST(DesCipher, LoadingTheWordsOfASetKeyGivesTheSameTransform) {
    // Row 20, counted from zero, is the first of the substitution table rows. Rows inserted before
    // it would change which answer is used, though the test would still hold.
    const KnownAnswer& answer = published[20];
    const Schedule loaded = schedule_of(in_cipher_bit_order(answer.key), DES_ENCRYPT);
    // Puts another key in force first; otherwise the wanted schedule would still be there and a
    // des_load_schedule that did nothing would pass.
    des_set_key(block_from_hex("0000000000000000").data(), DES_ENCRYPT);
    des_load_schedule(loaded.data());
    EXPECT_EQ(schedule_in_force(), loaded);
    EXPECT_EQ(to_hex(crypt(block_from_hex(answer.plaintext)).data(), 8), answer.ciphertext);
}

TEST(DesCipher, AScheduleComputedAtCompileTimeMeetsThePublishedAnswers) {
    // FIPS 81's key 0123456789abcdef with each byte bit-reversed, worked
    // out by the compiler, in both directions.
    constexpr std::uint8_t key[8] = {0x80, 0xc4, 0xa2, 0xe6, 0x91, 0xd5, 0xb3, 0xf7};
    // Being constexpr, these two make the build itself fail if des_key_schedule stops being usable
    // in a constant expression.
    constexpr auto encryption = des_key_schedule(key, DES_ENCRYPT);
    constexpr auto decryption = des_key_schedule(key, DES_DECRYPT);
    des_load_schedule(encryption.words);
    EXPECT_EQ(to_hex(crypt(block_from_hex("4e6f772069732074")).data(), 8), "3fa40e8a984d4815");
    des_load_schedule(decryption.words);
    EXPECT_EQ(to_hex(crypt(block_from_hex("3fa40e8a984d4815")).data(), 8), "4e6f772069732074");
    Schedule computed{};
    std::memcpy(computed.data(), encryption.words, sizeof encryption.words);
    // The same key bytes again, this time through des_set_key at run time: both routes must give
    // identical words, not just the same ciphertext.
    EXPECT_EQ(computed, schedule_of(Block{0x80, 0xc4, 0xa2, 0xe6, 0x91, 0xd5, 0xb3, 0xf7}, DES_ENCRYPT));
}

TEST(DesCipher, TransformsInPlace) {
    for (const auto& answer : published) {
        des_set_key(in_cipher_bit_order(answer.key).data(), DES_ENCRYPT);
        Block block = block_from_hex(answer.plaintext);
        // Input and output are the same array, so the cipher must have read the whole block before
        // it stores any of the result.
        des_crypt_block(block.data(), block.data());
        EXPECT_EQ(to_hex(block.data(), 8), answer.ciphertext);
    }
}

TEST(DesCipher, TheScheduleStaysInForceForLaterBlocks) {
    const KnownAnswer& first = published[0];
    // Set once, outside the loop: if transforming a block altered the schedule, a later row would
    // give the wrong ciphertext.
    des_set_key(in_cipher_bit_order(first.key).data(), DES_ENCRYPT);
    // Rows 0 to 8 share their key.
    for (std::size_t row = 0; row < 9; ++row)
        EXPECT_EQ(to_hex(crypt(block_from_hex(published[row].plaintext)).data(), 8), published[row].ciphertext);
}

}  // namespace
