// SPDX-License-Identifier: MIT
#include "key_check.h"

#include "key_names.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

namespace {

// The fields of one line of a colon listing; field(1) is the record type.
class colon_fields {
public:
    // The fields are views into line, so the listing's text must outlive the record. Empty fields
    // are kept, so that the numbers stay right: "pub:u::" gives "pub", "u" and two empty ones.
    explicit colon_fields(std::string_view line)
    {
        while (true) {
            const size_t colon = line.find(':');
            fields_.push_back(line.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            line.remove_prefix(colon + 1);
        }
    }
    std::string_view field(size_t number) const
    {
        // A field past the end of a short line reads as empty; so does field 0, since 0 - 1 wraps
        // round to the largest size_t.
        return number - 1 < fields_.size() ? fields_[number - 1] : std::string_view();
    }

private:
    std::vector<std::string_view> fields_;
};

// Field 2, the validity: revoked, expired, invalid, or (formerly) disabled.
bool is_void(const colon_fields& record)
{
    const std::string_view validity = record.field(2);
    return !validity.empty() && std::string_view("reid").find(validity[0]) != std::string_view::npos;
}

// Field 15 of a key with --with-secret: "+" or a card's serial number when
// its secret is at hand, "#" for a stub, empty for none.
bool has_secret(const colon_fields& record)
{
    const std::string_view secret = record.field(15);
    return !secret.empty() && secret != "#";
}

}  // namespace

std::string user_id_mailbox(std::string_view user_id)
{
    // The last "<" counts, so "A <b> <C@D>" gives "c@d". One that is never closed gives no
    // mailbox, even if the text holds an "@".
    const size_t open = user_id.rfind('<');
    if (open != std::string_view::npos) {
        const size_t close = user_id.find('>', open);
        return close == std::string_view::npos ? std::string() : lowered(user_id.substr(open + 1, close - open - 1));
    }
    if (user_id.find('@') != std::string_view::npos && user_id.find_first_of(" \t") == std::string_view::npos)
        return lowered(user_id);
    return {};
}

// Field 12 of the primary key holds the whole key's usable capabilities in
// capitals, its subkeys' among them; the lower-case letters of each key are
// its own.
std::vector<listed_key> listed_keys(std::string_view listing)
{
    // The listing is flat: the lines after a pub line belong to its key until the next pub, and
    // these flags carry what the pub line said over to them.
    std::vector<listed_key> keys;
    bool usable = false;
    bool fingerprint_due = false;
    bool signing_key_usable = false;
    while (!listing.empty()) {
        const size_t end = listing.find('\n');
        const colon_fields record(listing.substr(0, end));
        // The last line may lack its newline; npos + 1 would be 0, and the loop would never end.
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        const std::string_view type = record.field(1);
        if (type == "pub") {
            keys.emplace_back();
            const std::string_view capabilities = record.field(12);
            // GnuPG marks a disabled key with a "D" among the capabilities, so the validity alone
            // does not tell.
            usable = !is_void(record) && capabilities.find('D') == std::string_view::npos;
            keys.back().encrypts = usable && capabilities.find('E') != std::string_view::npos;
            signing_key_usable = usable && capabilities.find('S') != std::string_view::npos;
            fingerprint_due = true;
        } else if (keys.empty()) {
            // Records may come before the first pub line, when there is no key yet for keys.back()
            // to give.
            continue;
        } else if (type == "fpr") {
            // Subkeys have fpr lines too; the first one after pub is the primary key's.
            if (fingerprint_due)
                keys.back().fingerprint = std::string(record.field(10));
            fingerprint_due = false;
        } else if (type == "uid") {
            if (!is_void(record)) {
                // Unescaped after the split, so that a colon within a user ID does not shift the
                // fields.
                std::string mailbox = user_id_mailbox(colon_unescaped(record.field(10)));
                if (!mailbox.empty())
                    keys.back().mailboxes.push_back(std::move(mailbox));
            }
        }
        // The pub line takes this test as well, with the flag just set from it. With a pub of
        // "cSC" and a sub of "s" whose secret is at hand, the subkey makes the key sign, even if
        // the primary's secret is a stub.
        if ((type == "pub" || type == "sub") && signing_key_usable && !is_void(record) &&
            record.field(12).find('s') != std::string_view::npos && has_secret(record))
            keys.back().signs = true;
    }
    return keys;
}

bool pgp_is_gnupgs()
{
    const std::string pgp = find_command("pgp");
    if (pgp.empty())
        return false;
    // The pgp on PATH may be a symbolic link, so the file it leads to is what gets compared.
    char* real = realpath(pgp.c_str(), nullptr);
    if (!real)
        return false;
    const std::string_view path(real);
    // The slash makes the whole file name count: "/usr/bin/pgpgpg" matches, "/usr/bin/mypgpgpg"
    // does not.
    constexpr std::string_view gnupgs = "/pgpgpg";
    const bool is_gnupgs = path.size() >= gnupgs.size() && path.substr(path.size() - gnupgs.size()) == gnupgs;
    // path points into this buffer, so it is freed after the comparison.
    free(real);
    return is_gnupgs;
}

void key_listing::ask(const std::vector<std::string>& addresses)
{
    std::vector<std::string> arguments = {"--batch", "--with-colons", "--with-secret", "--list-keys", "--"};
    const size_t options = arguments.size();
    for (const std::string& address : addresses) {
        // Spellings that differ in case are asked for once. The angle brackets make gpg match the
        // exact mailbox instead of any user ID that contains the text.
        if (asked_.insert(lowered(address)).second)
            arguments.push_back("<" + address + ">");
    }
    // Without a name, gpg would list the whole keyring.
    if (arguments.size() == options)
        return;
    queries_.emplace_back(pending_);
    queries_.back().start(arguments);
}

void key_listing::start_for(const correspondents& values)
{
    // Found out once and kept. check reads an unset value as nothing to check, so it has to come
    // after this call.
    if (!gnupgs_)
        gnupgs_ = pgp_is_gnupgs();
    if (!*gnupgs_)
        return;
    // A group's name may look like an address too; asking for it costs
    // nothing but its line in the listing.
    std::vector<std::string> addresses;
    for (const std::string& recipient : values.recipients) {
        if (recipient.find('@') != std::string::npos)
            addresses.push_back(recipient);
    }
    if (values.signer.find('@') != std::string::npos)
        addresses.push_back(values.signer);
    ask(addresses);
}

bool key_listing::take_answers()
{
    bool answered = true;
    for (gpg_query& query : queries_) {
        // gpg exits 2 when it has no key for one of the addresses, and
        // lists the others all the same.
        const std::optional<gpg_answer> answer = query.answer();
        if (!answer || (answer->exit_status != 0 && answer->exit_status != 2)) {
            // The remaining queries are still read, so that their keys are taken and their
            // processes waited for before the list is cleared.
            answered = false;
            continue;
        }
        std::vector<listed_key> keys = listed_keys(answer->output);
        keys_.insert(keys_.end(), keys.begin(), keys.end());
    }
    queries_.clear();
    return answered;
}

namespace {

// The fingerprints of the keys that can do what role needs for address,
// each once, in the order gpg listed them.
std::vector<std::string> usable_keys(const std::multimap<std::string, const listed_key*>& by_mailbox,
                                     const std::string& address, bool for_signing)
{
    std::vector<std::string> fingerprints;
    // The map's mailboxes are lowered by user_id_mailbox, so the address has to be lowered as
    // well.
    const auto range = by_mailbox.equal_range(lowered(address));
    std::set<std::string> seen;
    for (auto key = range.first; key != range.second; ++key) {
        const listed_key& listed = *key->second;
        // A key can turn up twice, through two user IDs with the same mailbox or through two
        // listings; counted by fingerprint, it does not pass for several keys.
        if ((for_signing ? listed.signs : listed.encrypts) && seen.insert(listed.fingerprint).second)
            fingerprints.push_back(listed.fingerprint);
    }
    return fingerprints;
}

std::string joined(const std::vector<std::string>& fingerprints)
{
    std::string text;
    for (const std::string& fingerprint : fingerprints)
        text += (text.empty() ? "" : " ") + fingerprint;
    return text;
}

}  // namespace

int key_listing::check(const correspondents& names)
{
    if (!gnupgs_ || !*gnupgs_)
        return 0;
    std::vector<std::string> recipients;
    std::string address;
    for (const std::string& name : names.recipients) {
        // Key IDs and plain group words have no angle brackets and are left to pgp.
        if (names_address(name, address))
            recipients.push_back(address);
    }
    std::string signer;
    // For a signer that is no address, signer stays empty and its check below is skipped.
    static_cast<void>(names_address(names.signer, signer));
    if (!take_answers())
        return 0;
    std::vector<std::string> all = recipients;
    if (!signer.empty())
        all.push_back(signer);
    // Asks for what start_for could not know, such as a group's members. If nothing is new, no gpg
    // starts and the next take_answers succeeds at once.
    ask(all);
    if (!take_answers())
        return 0;

    // Holds pointers into keys_, which must not grow from here on; both take_answers calls
    // therefore come first.
    std::multimap<std::string, const listed_key*> by_mailbox;
    for (const listed_key& key : keys_) {
        for (const std::string& mailbox : key.mailboxes)
            by_mailbox.emplace(mailbox, &key);
    }
    // A bad address does not end the loop, so one run reports them all.
    int status = 0;
    for (const std::string& recipient : recipients) {
        const std::vector<std::string> keys = usable_keys(by_mailbox, recipient, false);
        if (keys.empty())
            fprintf(stderr, "No usable key for %s: GnuPG has none, or only revoked or expired ones\n",
                    recipient.c_str());
        else if (keys.size() > 1)
            fprintf(stderr, "Several keys for %s: %s: %s\n", recipient.c_str(), joined(keys).c_str(),
                    "name one by its fingerprint after the keyword, or disable the other in GnuPG");
        if (keys.size() != 1)
            status = 2;
    }
    // The signer is judged by signs, not encrypts: an address that passes as a recipient can still
    // fail here for want of a secret key.
    if (!signer.empty()) {
        const std::vector<std::string> keys = usable_keys(by_mailbox, signer, true);
        if (keys.empty())
            fprintf(stderr, "No secret key to sign as %s\n", signer.c_str());
        else if (keys.size() > 1)
            fprintf(stderr, "Several secret keys for %s: %s: name one after [sign]\n", signer.c_str(),
                    joined(keys).c_str());
        if (keys.size() != 1)
            status = 2;
    }
    return status;
}
