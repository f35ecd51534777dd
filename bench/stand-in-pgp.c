// SPDX-License-Identifier: MIT
// A stand-in `pgp` for the benchmark: the I/O of `pgp -waft` on GnuPG 2.2
// with a time that does not vary from run to run. Like GnuPG (strace of
// pgpgpg), it reads its standard input in 8 KiB blocks and writes 8 KiB
// blocks: when signing, each time its output buffer fills, so that reads
// and writes take turns; when encrypting, armored output of some 45 % of
// the input's size (GnuPG's compression of text) in bursts of five or six
// blocks after each 96 KiB read, as GnuPG's compression hands it on. Its
// time is a fixed number of dependent multiplications at the start and for
// each byte, chosen near GnuPG's own on the machine of bench/results.md
// (about 15 ms to start, 9 ns a byte to sign, 80 ns a byte to encrypt and
// sign); it does no cryptography, and nothing can verify what it writes.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { BLOCK = 8 * 1024, BURST_INPUT = 96 * 1024, LINE = 64 };
static const uint64_t START_ROUNDS = 7500000;
static const unsigned SIGN_ROUNDS_PER_BYTE = 5;
static const unsigned ENCRYPT_ROUNDS_PER_BYTE = 45;
static const unsigned ENCRYPTED_PERCENT = 45;

static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static uint64_t mix(uint64_t state, uint64_t value)
{
    return (state ^ value) * 0x9e3779b97f4a7c15u + 1;
}

static int write_all(const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            perror("stand-in pgp: write");
            return -1;
        }
        data += written;
        size -= (size_t)written;
    }
    return 0;
}

// The output, written a full block at a time, as GnuPG's buffer does.
static char output[BLOCK];
static size_t held;

static int put(const char* data, size_t size)
{
    while (size > 0) {
        size_t part = size < BLOCK - held ? size : BLOCK - held;
        memcpy(output + held, data, part);
        held += part;
        data += part;
        size -= part;
        if (held == BLOCK) {
            if (write_all(output, BLOCK) < 0)
                return -1;
            held = 0;
        }
    }
    return 0;
}

static int put_text(const char* text)
{
    return put(text, strlen(text));
}

static int flush(void)
{
    int status = write_all(output, held);
    held = 0;
    return status;
}

// A line of LINE base64 characters drawn from the state, and its end.
static int put_armor_line(uint64_t* state)
{
    char line[LINE + 1];
    for (int i = 0; i < LINE; ++i) {
        *state = mix(*state, (uint64_t)i);
        line[i] = base64[*state >> 58];
    }
    line[LINE] = '\n';
    return put(line, sizeof line);
}

static int put_armor_end(uint64_t state, const char* end_line)
{
    char checksum[8] = "=";
    for (int i = 1; i <= 4; ++i) {
        state = mix(state, (uint64_t)i);
        checksum[i] = base64[state >> 58];
    }
    checksum[5] = '\n';
    return put(checksum, 6) < 0 || put_text(end_line) < 0 ? -1 : 0;
}

int main(int argc, char** argv)
{
    int encrypt = 0;
    for (int i = 1; i < argc; ++i)
        encrypt |= strcmp(argv[i], "-e") == 0;
    const unsigned rounds = encrypt ? ENCRYPT_ROUNDS_PER_BYTE : SIGN_ROUNDS_PER_BYTE;

    uint64_t state = 0;
    for (uint64_t i = 0; i < START_ROUNDS; ++i)
        state = mix(state, i);

    if (put_text(encrypt ? "-----BEGIN PGP MESSAGE-----\n\n"
                         : "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n") < 0)
        return 2;
    static char block[BLOCK];
    uint64_t armor_owed = 0;
    uint64_t since_burst = 0;
    char last = '\n';
    for (;;) {
        ssize_t got = read(STDIN_FILENO, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            perror("stand-in pgp: read");
            return 2;
        }
        if (got == 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
            for (unsigned r = 0; r < rounds; ++r)
                state = mix(state, (unsigned char)block[i]);
        last = block[got - 1];
        if (!encrypt) {
            if (put(block, (size_t)got) < 0)
                return 2;
            continue;
        }
        armor_owed += (uint64_t)got * ENCRYPTED_PERCENT / 100;
        since_burst += (uint64_t)got;
        if (since_burst < BURST_INPUT)
            continue;
        since_burst = 0;
        for (; armor_owed >= LINE + 1; armor_owed -= LINE + 1)
            if (put_armor_line(&state) < 0)
                return 2;
    }
    if (encrypt) {
        for (; armor_owed >= LINE + 1; armor_owed -= LINE + 1)
            if (put_armor_line(&state) < 0)
                return 2;
        if (put_armor_line(&state) < 0 || put_armor_end(state, "-----END PGP MESSAGE-----\n") < 0 || flush() < 0)
            return 2;
        return 0;
    }
    if ((last != '\n' && put_text("\n") < 0) || flush() < 0)
        return 2;
    // The signature, in a write of its own, as GnuPG writes it.
    if (put_text("-----BEGIN PGP SIGNATURE-----\n\n") < 0)
        return 2;
    for (int i = 0; i < 3; ++i)
        if (put_armor_line(&state) < 0)
            return 2;
    return put_armor_end(state, "-----END PGP SIGNATURE-----\n") < 0 || flush() < 0 ? 2 : 0;
}
