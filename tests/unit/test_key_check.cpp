// SPDX-License-Identifier: MIT
#include "key_check.h"

#include <gtest/gtest.h>

namespace {

TEST(user_id_mailbox, is_what_the_last_angle_brackets_hold_or_a_bare_address)
{
    struct mailbox_case {
        const char* user_id;
        const char* mailbox;
    };
    for (const mailbox_case& c : {
             mailbox_case{"alice@example.org", "alice@example.org"},
             mailbox_case{"Alice <Alice@Example.ORG>", "alice@example.org"},
             // The address that the name shows is not the mailbox.
             mailbox_case{"alice@example.org <mallory@evil.example>", "mallory@evil.example"},
             mailbox_case{"Mallory <alice@example.org> <m@evil.example>", "m@evil.example"},
             mailbox_case{"Alice Smith", ""},
             mailbox_case{"Mallory alice@example.org", ""},
             mailbox_case{"Alice <alice@example.org", ""},
         }) {
        SCOPED_TRACE(c.user_id);
        EXPECT_EQ(user_id_mailbox(c.user_id), c.mailbox);
    }
}

// What each key of a listing is good for, as GnuPG's colon listing says it:
// the primary's capitals for the whole key, each key's own letters and its
// secret for signing.
TEST(listed_keys, a_key_counts_for_what_it_can_do_and_the_mailboxes_of_its_live_user_ids)
{
    const std::string listing =
        "tru::1:1798271932:0:3:1:5\n"
        // Encrypts and signs with a subkey, its primary a stub without secret.
        "pub:u:255:22:1111111111111111:1798271932:::u:::scESC:::#::ed25519:::0:\n"
        "fpr:::::::::AAAA000000000000000000000000000000000001:\n"
        "uid:u::::1798271932::H1::Alice <alice@example.org>::::::::::0:\n"
        "uid:r::::1798271932::H2::Old <old@example.org>::::::::::0:\n"
        "uid:u::::1798271932::H3::Colon \\x3a <colon@example.org>::::::::::0:\n"
        "sub:u:255:18:2222222222222222:1798271932::::::e:::+::cv25519::\n"
        "fpr:::::::::BBBB000000000000000000000000000000000002:\n"
        "sub:u:255:22:3333333333333333:1798271932::::::s:::+::ed25519::\n"
        "fpr:::::::::CCCC000000000000000000000000000000000003:\n"
        // Signs only with a primary whose secret is a stub.
        "pub:u:255:22:4444444444444444:1798271932:::u:::scESC:::#::ed25519:::0:\n"
        "fpr:::::::::DDDD000000000000000000000000000000000004:\n"
        "uid:u::::1798271932::H4::bob@example.org::::::::::0:\n"
        "sub:u:255:18:5555555555555555:1798271932::::::e:::+::cv25519::\n"
        // Disabled.
        "pub:u:255:22:6666666666666666:1798271932:::u:::scESCD:::+::ed25519:::0:\n"
        "fpr:::::::::EEEE000000000000000000000000000000000005:\n"
        "uid:u::::1798271932::H5::carol@example.org::::::::::0:\n"
        // Its signing subkey expired: the primary no longer signs as a whole.
        "pub:u:255:22:7777777777777777:1798271932:::u:::cE:::+::ed25519:::0:\n"
        "fpr:::::::::FFFF000000000000000000000000000000000006:\n"
        "uid:u::::1798271932::H6::dave@example.org::::::::::0:\n"
        "sub:e:255:22:8888888888888888:1798271932::::::s:::+::ed25519::\n"
        "sub:u:255:18:9999999999999999:1798271932::::::e:::+::cv25519::\n";
    const std::vector<listed_key> keys = listed_keys(listing);
    ASSERT_EQ(keys.size(), 4u);
    struct expected_key {
        const char* fingerprint;
        std::vector<std::string> mailboxes;
        bool encrypts;
        bool signs;
    };
    const expected_key expected[] = {
        {"AAAA000000000000000000000000000000000001", {"alice@example.org", "colon@example.org"}, true, true},
        {"DDDD000000000000000000000000000000000004", {"bob@example.org"}, true, false},
        {"EEEE000000000000000000000000000000000005", {"carol@example.org"}, false, false},
        {"FFFF000000000000000000000000000000000006", {"dave@example.org"}, true, false},
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(expected[i].fingerprint);
        EXPECT_EQ(keys[i].fingerprint, expected[i].fingerprint);
        EXPECT_EQ(keys[i].mailboxes, expected[i].mailboxes);
        EXPECT_EQ(keys[i].encrypts, expected[i].encrypts);
        EXPECT_EQ(keys[i].signs, expected[i].signs);
    }
}

}  // namespace
