/*
 * Implements single DES on 64-bit blocks, and a three-key encrypt-decrypt-encrypt cipher built
 * from it that works on a copy of the caller's bytes. DesKeySchedule derives sixteen round keys
 * from an 8-byte key. Crypt runs the sixteen Feistel rounds, taking the keys in reverse order to
 * decrypt. TripleDesCipher splits its 24-byte key into three schedules, prepares them on first
 * use, and runs each whole 8-byte block through them on its own with no chaining. Remaining bytes
 * are only XORed with key byte 0, and every call overwrites output_.
 */
#include "config/triple_des_cipher.h"

namespace qmr {

namespace {

// The DES tables of FIPS 46-3. Bit 1 is the most significant bit of the
// input to each permutation.
// clang-format off
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr std::uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                           26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                           3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};
// clang-format on

// Picks the table's bits (numbered 1..inBits from the most significant end)
// out of input, most significant output bit first.
template <std::size_t N>
std::uint64_t Permute(std::uint64_t input, int inBits, const std::uint8_t (&table)[N]) {
  std::uint64_t out = 0;
  // Each step shifts the output left and appends input bit inBits - table[i]. For example, entry 1
  // with inBits 64 reads bit 63, the top bit.
  for (std::size_t i = 0; i < N; ++i) out = (out << 1) | ((input >> (inBits - table[i])) & 1);
  return out;
}

std::uint32_t Feistel(std::uint32_t right, std::uint64_t roundKey) {
  // Expansion widens the 32-bit half to 48 bits, matching the round key's width before the XOR.
  const std::uint64_t x = Permute(right, 32, kExpansion) ^ roundKey;
  std::uint32_t s = 0;
  for (int box = 0; box < 8; ++box) {
    // Box 0 takes the top six of the 48 bits (shift 42) and box 7 the lowest six (shift 0).
    const unsigned six = static_cast<unsigned>(x >> (42 - 6 * box)) & 0x3F;
    // The outer two bits pick the row and the inner four the column: six = 0b100101 gives row 3,
    // column 2.
    const unsigned row = ((six & 0x20) >> 4) | (six & 1);
    const unsigned column = (six >> 1) & 0xF;
    // Each box contributes four bits, so the eight boxes fill the 32-bit s.
    s = (s << 4) | kSBoxes[box][row * 16 + column];
  }
  return static_cast<std::uint32_t>(Permute(s, 32, kPermutation));
}

std::uint64_t LoadBlock(const std::uint8_t b[8]) {
  std::uint64_t v = 0;
  // Byte 0 becomes the most significant byte, and StoreBlock reverses this order.
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

void StoreBlock(std::uint64_t v, std::uint8_t b[8]) {
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

std::uint64_t Crypt(std::uint64_t block, const std::array<std::uint64_t, 16>& keys, bool decrypt) {
  const std::uint64_t ip = Permute(block, 64, kInitialPermutation);
  std::uint32_t left = static_cast<std::uint32_t>(ip >> 32);
  std::uint32_t right = static_cast<std::uint32_t>(ip);
  for (int round = 0; round < 16; ++round) {
    // Decryption runs the same rounds with round keys 15 down to 0.
    const std::uint64_t k = keys[decrypt ? 15 - round : round];
    const std::uint32_t next = left ^ Feistel(right, k);
    left = right;
    right = next;
  }
  // The halves are swapped once more before the final permutation.
  const std::uint64_t preoutput = (static_cast<std::uint64_t>(right) << 32) | left;
  return Permute(preoutput, 64, kFinalPermutation);
}

// The program's fixed key. Byte 0 is replaced by the tail byte.
constexpr std::array<std::uint8_t, TripleDesCipher::kKeySize> kFixedKey = {
    0x82, 0xf7, 0xd6, 0x46, 0xe8, 0xf4, 0xee, 0x3d, 0xe0, 0xec, 0x9a, 0x61,
    0xa9, 0x50, 0x44, 0x82, 0xba, 0x07, 0xaf, 0xe1, 0x39, 0x84, 0x33, 0x4b};

}  // namespace

void DesKeySchedule::Prepare(const std::uint8_t key[8]) {
  // Permuted choice 1 keeps 56 of the 64 key bits, split into two 28-bit halves c and d.
  const std::uint64_t cd = Permute(LoadBlock(key), 64, kPermutedChoice1);
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFF;
  std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // Each half rotates left within 28 bits, once or twice per round as kShifts says; the mask
      // drops the bit pushed past bit 27.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    // Permuted choice 2 picks 48 bits of the joined 56 as this round's key.
    roundKeys_[round] = Permute((static_cast<std::uint64_t>(c) << 28) | d, 56, kPermutedChoice2);
  }
}

void DesKeySchedule::Encrypt(std::uint8_t block[8]) const {
  StoreBlock(Crypt(LoadBlock(block), roundKeys_, false), block);
}

void DesKeySchedule::Decrypt(std::uint8_t block[8]) const {
  StoreBlock(Crypt(LoadBlock(block), roundKeys_, true), block);
}

// The given byte replaces the first fixed key byte, and Run also uses it as the mask for tail
// bytes.
TripleDesCipher::TripleDesCipher(std::uint8_t tailByte) : key_(kFixedKey) { key_[0] = tailByte; }

TripleDesCipher::TripleDesCipher(const std::array<std::uint8_t, kKeySize>& key) : key_(key) {}

void TripleDesCipher::Prepare(Direction direction) {
  // Schedules are derived only when direction differs from the last prepared one; the round keys
  // themselves do not depend on direction.
  if (prepared_ == direction) return;
  k1_.Prepare(key_.data());
  k2_.Prepare(key_.data() + 8);
  k3_.Prepare(key_.data() + 16);
  prepared_ = direction;
}

bool TripleDesCipher::Run(const void* bytes, std::int32_t count, Direction direction) {
  // Null or empty input gives an empty output and still counts as success.
  if (!bytes || count < 1) {
    output_.SetLength(0);
    return true;
  }
  // Fails only when output_ cannot take a copy; all work happens in that copy.
  if (!output_.CopyFrom(bytes, count)) return false;
  std::uint8_t* data = output_.Data();
  // A count of 21 gives whole 16, so two blocks are ciphered and the last five bytes only masked.
  const std::int32_t whole = count - count % 8;
  if (whole > 0) {
    // Prepare is reached only with a full block, so inputs under 8 bytes never derive key
    // schedules.
    Prepare(direction);
    for (std::int32_t i = 0; i < whole; i += 8) {
      std::uint8_t* block = data + i;
      // Encrypt with key 1, decrypt with key 2, encrypt with key 3; decryption undoes this in
      // reverse order. Equal input blocks give equal output blocks.
      if (direction == Direction::Encrypt) {
        k1_.Encrypt(block);
        k2_.Decrypt(block);
        k3_.Encrypt(block);
      } else {
        k3_.Decrypt(block);
        k2_.Encrypt(block);
        k1_.Decrypt(block);
      }
    }
  }
  // A tail shorter than a block is only masked with the tail byte.
  for (std::int32_t i = whole; i < count; ++i) data[i] ^= key_[0];
  return true;
}

bool TripleDesCipher::Encrypt(const void* bytes, std::int32_t count) {
  return Run(bytes, count, Direction::Encrypt);
}

bool TripleDesCipher::Decrypt(const void* bytes, std::int32_t count) {
  return Run(bytes, count, Direction::Decrypt);
}

}  // namespace qmr
