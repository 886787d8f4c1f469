// SPDX-License-Identifier: MIT
#include "app/password_record.hpp"

#include "app/password_file_key.hpp"
#include "des/des.hpp"
#include "des/key_schedule.hpp"

namespace {

// The key is fixed when the program is built, so the compiler derives its
// schedule and a run only installs it.
constexpr auto password_file_schedule = des_key_schedule(password_file_key, DES_ENCRYPT);

void fill_block(const char* password, uint8_t* block) {
    size_t i = 0;
    for (; i < PASSWORD_BLOCK_SIZE && password[i] != '\0'; ++i) block[i] = static_cast<uint8_t>(password[i]);
    for (; i < PASSWORD_BLOCK_SIZE; ++i) block[i] = 0;
}

}  // namespace

size_t build_password_record(const char first[PASSWORD_BUFFER_SIZE], const char* second,
                             uint8_t record[PASSWORD_RECORD_MAX]) {
    des_load_schedule(password_file_schedule.words);
    // Each block is encrypted in place right after it is filled, so the
    // plain password stays in the record no longer than it must.
    fill_block(first, record);
    des_crypt_block(record, record);
    if (second == nullptr) return PASSWORD_BLOCK_SIZE;
    fill_block(second, record + PASSWORD_BLOCK_SIZE);
    des_crypt_block(record + PASSWORD_BLOCK_SIZE, record + PASSWORD_BLOCK_SIZE);
    return PASSWORD_RECORD_MAX;
}
