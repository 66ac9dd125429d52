/*
 * Reads RSA keys out of DER and computes RSA's modular power with its own Montgomery arithmetic,
 * taking SHA-1 from the system's CryptoAPI. The DER readers walk a span from the front: each
 * successful take advances it, and they collect the modulus and exponents as big-endian
 * magnitudes. test_rsa_power turns these byte strings into little-endian 32-bit limbs, puts the
 * base into Montgomery form with a precomputed R², and squares and multiplies over the exponent's
 * bits. Padding builds PKCS#1 v1.5 type 1 blocks for the power to sign, and unpadding checks them.
 */
#include "tests/windows/test_token/test_rsa.h"

#include <windows.h>

namespace {

// ---- DER, as far as the fixture keys and certificates need it ----

struct DerSpan {
    // First unread byte; `length` counts the bytes left from it on.
    const uint8_t* at;
    size_t length;
};

constexpr uint8_t der_integer = 0x02;
constexpr uint8_t der_bit_string = 0x03;
constexpr uint8_t der_octet_string = 0x04;
constexpr uint8_t der_sequence = 0x30;
constexpr uint8_t der_explicit_0 = 0xA0;

// Takes the element with `tag` from the front of `in` (its content into `content`).
bool der_take(DerSpan& in, uint8_t tag, DerSpan* content) {
    // A length byte below 0x80 is the length itself; 0x81 to 0x83 announce 1 to 3 length bytes, so
    // 30 82 01 0A is a SEQUENCE with a 4-byte header and 266 content bytes. 0x80 and longer forms
    // are refused. Every failure returns before `in` moves, so a caller can probe for an optional
    // element and carry on from the same place.
    if (in.length < 2 || in.at[0] != tag) return false;
    size_t header = 2;
    size_t length = in.at[1];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 3 || in.length < 2 + count) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = length << 8 | in.at[2 + i];
        header += count;
    }
    // The header is known to fit by now, so this subtraction cannot wrap; content running past the
    // input is refused.
    if (in.length - header < length) return false;
    if (content) *content = {in.at + header, length};
    in.at += header + length;
    in.length -= header + length;
    return true;
}

// An unsigned INTEGER's magnitude, without the sign byte DER puts before a high bit.
bool der_take_unsigned(DerSpan& in, TestBytes* value) {
    DerSpan content;
    if (!der_take(in, der_integer, &content) || content.length == 0) return false;
    // Leading zero bytes are dropped but one byte always stays, so zero comes out as a single 0
    // byte and 00 FF as FF.
    while (content.length > 1 && content.at[0] == 0) {
        ++content.at;
        --content.length;
    }
    value->assign(content.at, content.at + content.length);
    return true;
}

// ---- Montgomery arithmetic over 32-bit limbs, least significant first ----

using Limbs = std::vector<uint32_t>;

// The last byte goes into the low end of limb 0; bytes beyond count·4 are dropped and missing ones
// read as zero.
Limbs limbs_of(const TestBytes& bytes, size_t count) {
    Limbs limbs(count, 0);
    for (size_t i = 0; i < bytes.size() && i / 4 < count; ++i) {
        limbs[i / 4] |= uint32_t{bytes[bytes.size() - 1 - i]} << (8 * (i % 4));
    }
    return limbs;
}

// The inverse of limbs_of, zero-padded at the front to `size` bytes, so a result always has the
// modulus's length.
TestBytes bytes_of(const Limbs& limbs, size_t size) {
    TestBytes bytes(size, 0);
    for (size_t i = 0; i < size && i / 4 < limbs.size(); ++i) {
        bytes[size - 1 - i] = static_cast<uint8_t>(limbs[i / 4] >> (8 * (i % 4)));
    }
    return bytes;
}

// Compares as numbers from the top limb down; both must have the same number of limbs, and equal
// values count as at least.
bool at_least(const Limbs& a, const Limbs& b) {
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return true;
}

// The borrow is the sign bit of the 64-bit difference. A final borrow is dropped, which still
// leaves the right limbs whenever the true result fits, as after the carries in double_modulo and
// multiply.
void subtract(Limbs& a, const Limbs& b) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t difference = uint64_t{a[i]} - b[i] - borrow;
        a[i] = static_cast<uint32_t>(difference);
        borrow = difference >> 63;
    }
}

struct Montgomery {
    Limbs modulus;
    uint32_t inverse;  // -modulus⁻¹ mod 2³²
    Limbs r_squared;   // R² mod modulus, R = 2^(32 · limbs)
};

uint32_t negative_inverse(uint32_t odd) {
    uint32_t x = 1;
    // x = 1 is right to one bit for any odd number, so five doublings reach all 32; the negation
    // gives the factor multiply needs to clear the low limb.
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;  // Newton: each step doubles the good bits
    return 0 - x;
}

// 2 · value mod modulus, for value below the modulus.
void double_modulo(Limbs& value, const Limbs& modulus) {
    uint32_t carry = 0;
    for (uint32_t& limb : value) {
        const uint32_t next = limb >> 31;
        limb = limb << 1 | carry;
        carry = next;
    }
    // A carry out means the doubled value reached 2^(32·limbs), past any modulus of that many
    // limbs; the subtraction's dropped borrow then brings it back below the modulus.
    if (carry || at_least(value, modulus)) subtract(value, modulus);
}

Montgomery montgomery_for(const Limbs& modulus) {
    Montgomery m{modulus, negative_inverse(modulus[0]), Limbs(modulus.size(), 0)};
    m.r_squared[0] = 1;
    // Starting from 1, doubling 64·limbs times reduces 2^(64·limbs), which is R², one step at a
    // time; each step needs its input below the modulus.
    for (size_t i = 0; i < 64 * modulus.size(); ++i) double_modulo(m.r_squared, modulus);
    return m;
}

// a · b · R⁻¹ mod modulus (coarsely integrated operand scanning).
Limbs multiply(const Montgomery& m, const Limbs& a, const Limbs& b) {
    const size_t count = m.modulus.size();
    // For each limb of b, adds a·b[i] into t, then adds factor·modulus to zero the low limb and
    // shifts t down one limb. With a and b below the modulus, t stays below twice the modulus, so
    // one subtraction finishes. The two extra limbs hold the carries above the top limb.
    Limbs t(count + 2, 0);
    for (size_t i = 0; i < count; ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < count; ++j) {
            // Limbs below 2³² keep t[j] + a[j]·b[i] + carry at most 2⁶⁴ − 1, so the sum never
            // overflows.
            const uint64_t sum = t[j] + uint64_t{a[j]} * b[i] + carry;
            t[j] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        uint64_t sum = t[count] + carry;
        t[count] = static_cast<uint32_t>(sum);
        t[count + 1] = static_cast<uint32_t>(sum >> 32);
        // The factor makes t[0] + factor·modulus[0] a multiple of 2³²; only that sum's carry goes
        // on.
        const uint32_t factor = t[0] * m.inverse;
        carry = (t[0] + uint64_t{factor} * m.modulus[0]) >> 32;
        for (size_t j = 1; j < count; ++j) {
            sum = t[j] + uint64_t{factor} * m.modulus[j] + carry;
            // Writing one limb lower is the shift, that is the division by 2³².
            t[j - 1] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        sum = t[count] + carry;
        t[count - 1] = static_cast<uint32_t>(sum);
        t[count] = t[count + 1] + static_cast<uint32_t>(sum >> 32);
    }
    Limbs result(t.begin(), t.begin() + count);
    // A nonzero top limb means the value reached R and so exceeds the modulus.
    if (t[count] || at_least(result, m.modulus)) subtract(result, m.modulus);
    return result;
}

}  // namespace

bool test_rsa_private_key(const TestBytes& der, TestRsaKey* key) {
    DerSpan in{der.data(), der.size()}, rsa, rsa_octets;
    // The outer SEQUENCE and its version INTEGER come first in both forms.
    if (!der_take(in, der_sequence, &rsa) || !der_take(rsa, der_integer, nullptr)) return false;
    // PKCS#8 wraps the PKCS#1 key after an algorithm identifier; older openssl writes PKCS#1.
    if (der_take(rsa, der_sequence, nullptr)) {
        // In PKCS#1 the version is followed by the modulus INTEGER, so the SEQUENCE probe fails
        // without moving `rsa`; in PKCS#8 the OCTET STRING holds a PKCS#1 SEQUENCE with its own
        // version.
        if (!der_take(rsa, der_octet_string, &rsa_octets) ||
            !der_take(rsa_octets, der_sequence, &rsa) || !der_take(rsa, der_integer, nullptr)) {
            return false;
        }
    }
    // Modulus, public exponent and private exponent are the first three INTEGERs after the
    // version; the values after them are not read.
    return der_take_unsigned(rsa, &key->modulus) && der_take_unsigned(rsa, &key->public_exponent) &&
           der_take_unsigned(rsa, &key->private_exponent);
}

bool test_rsa_certificate_key(const TestBytes& der, TestRsaKey* key) {
    DerSpan in{der.data(), der.size()}, certificate, tbs, spki, bits, rsa;
    if (!der_take(in, der_sequence, &certificate) || !der_take(certificate, der_sequence, &tbs)) {
        return false;
    }
    der_take(tbs, der_explicit_0, nullptr);  // the version, absent for version 1
    if (!der_take(tbs, der_integer, nullptr)) return false;
    for (int field = 0; field < 4; ++field) {  // signature, issuer, validity, subject
        if (!der_take(tbs, der_sequence, nullptr)) return false;
    }
    // SubjectPublicKeyInfo: the algorithm SEQUENCE, then the key as a BIT STRING whose first byte
    // counts unused bits and must be 0.
    if (!der_take(tbs, der_sequence, &spki) || !der_take(spki, der_sequence, nullptr) ||
        !der_take(spki, der_bit_string, &bits) || bits.length < 1 || bits.at[0] != 0) {
        return false;
    }
    // The rest of the BIT STRING is a SEQUENCE of modulus and public exponent.
    DerSpan key_bytes{bits.at + 1, bits.length - 1};
    // Cleared so that the key reads as a public one.
    key->private_exponent.clear();
    return der_take(key_bytes, der_sequence, &rsa) && der_take_unsigned(rsa, &key->modulus) &&
           der_take_unsigned(rsa, &key->public_exponent);
}

TestBytes test_rsa_power(const TestBytes& base, const TestBytes& exponent,
                         const TestBytes& modulus) {
    const size_t count = (modulus.size() + 3) / 4;
    const Limbs n = limbs_of(modulus, count);
    // The count test comes first, so n[0] is read only when n has a limb; an even modulus has no
    // inverse mod 2³². Example: a 256-byte modulus gives 64 limbs.
    if (count == 0 || (n[0] & 1) == 0 || base.size() > modulus.size()) return {};
    const Limbs x = limbs_of(base, count);
    if (at_least(x, n)) return {};
    const Montgomery m = montgomery_for(n);
    Limbs one(count, 0);
    one[0] = 1;
    // x·R²·R⁻¹ = x·R is the base in Montgomery form, and one·R² gives R mod modulus, Montgomery's
    // one.
    const Limbs x_mont = multiply(m, x, m.r_squared);
    Limbs result = multiply(m, one, m.r_squared);
    // Left to right over every bit, leading zeros included, since squaring one leaves one.
    // Example: exponent {0x03} keeps one through six zero bits, gives x at the seventh bit and
    // x²·x = x³ at the last.
    for (uint8_t byte : exponent) {
        for (int bit = 7; bit >= 0; --bit) {
            result = multiply(m, result, result);
            if (byte >> bit & 1) result = multiply(m, result, x_mont);
        }
    }
    // Multiplying by a plain 1 removes the factor R.
    return bytes_of(multiply(m, result, one), modulus.size());
}

TestBytes test_rsa_pad(const TestBytes& data, size_t size) {
    // 11 is the two header bytes, at least eight 0xFF bytes and the zero separator. Example: size
    // 128 around 35 bytes of SHA-1 DigestInfo puts 0xFF at indices 2 to 91, the zero at 92 and the
    // data from 93.
    if (data.size() + 11 > size) return {};
    TestBytes block(size, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[size - data.size() - 1] = 0x00;
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));
    return block;
}

TestBytes test_rsa_unpad(const TestBytes& block) {
    if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x01) return {};
    size_t at = 2;
    while (at < block.size() && block[at] == 0xFF) ++at;
    // at ≥ 10 means at least eight 0xFF bytes (indices 2 to 9), and the scan must stop on a zero,
    // not at the end.
    if (at < 10 || at == block.size() || block[at] != 0x00) return {};
    return TestBytes(block.begin() + static_cast<long>(at) + 1, block.end());
}

TestBytes test_sha1(const uint8_t* data, size_t length) {
    // CRYPT_VERIFYCONTEXT needs no key container, which is enough for hashing.
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    TestBytes digest(20);
    DWORD size = static_cast<DWORD>(digest.size());
    const bool done =
        CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
        CryptHashData(hash, data, static_cast<DWORD>(length), 0) &&
        CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &size, 0);
    // The && chain stops at the first failing call; each handle stays 0 unless acquired, so only
    // what was acquired is released, whatever failed.
    if (hash) CryptDestroyHash(hash);
    if (provider) CryptReleaseContext(provider, 0);
    return done ? digest : TestBytes{};
}

TestBytes test_sha1_digest_info(const uint8_t* data, size_t length) {
    TestBytes info = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                      0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    const TestBytes digest = test_sha1(data, length);
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}
