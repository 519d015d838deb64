// The credential scrambler and the credential file of the channel security layer.
#include "DwexSec.h"

#include "Base64.h"
#include "UAlloc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace {

// Scrambles user names and passwords into Base64 text and back, and moves such pairs between
// memory and a key=value file. A scrambled block holds the text, a 4-byte check and 4 random bytes
// that mask everything before them; decoding lifts the mask first and then recomputes the check.
// Saving writes the scrambled form of plain input and copies input that is already scrambled,
// while loading returns the values as they stand in the file. Returned texts belong to the caller
// and go back through FreeCredentialDataBuffer or, for a loaded pair, DwexFreeLoadedCredentials.
constexpr uint32_t kCheckSeed = 0x3C6EF372u;

// Multiplies before adding each byte, so the order of the bytes counts as well as their values;
// the unsigned arithmetic wraps modulo 2^32.
uint32_t checkValue(const uint8_t* text, size_t n)
{
    uint32_t h = kCheckSeed;
    for (size_t i = 0; i < n; ++i)
        h = h * 1103515245u + text[i] + 12345u;
    return h;
}

// XOR with the four random bytes, walking back from the last masked byte.
void mask(uint8_t* block, size_t masked, const uint8_t* r)
{
    // For a 3-byte text, masked is 7: r[0] covers bytes 6 and 2, r[1] bytes 5 and 1, r[2] bytes 4
    // and 0, r[3] byte 3. XOR is its own inverse, so the same call masks and unmasks.
    for (size_t k = 0; k < masked; ++k)
        block[masked - 1 - k] ^= r[k % 4];
}

void wipe(void* p, size_t n)
{
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0xFF;
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    // A non-blank character exists here, so e is at least b: "  ab \n" gives b = 2, e = 3 and a
    // length of 2.
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Copies with umalloc because FreeCredentialDataBuffer releases with ufree; the extra byte carries
// the terminating NUL.
char* dupText(const std::string& s)
{
    char* p = static_cast<char*>(umalloc(s.size() + 1));
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Carries on after short writes and interrupted calls. On failure errno is left as write set it,
// and the caller reads it.
bool writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

char* EncodeCredentialData(const char* text)
{
    if (text == nullptr || *text == '\0')
        return nullptr;
    const size_t n = strlen(text);
    // A 3-byte text takes 11 bytes: text in 0-2, check in 3-6, random bytes in 7-10. The check is
    // computed before masking, so decoding must unmask before comparing.
    uint8_t* block = static_cast<uint8_t*>(umalloc(n + 8));
    memcpy(block, text, n);
    const uint32_t check = checkValue(block, n);
    memcpy(block + n, &check, 4);
    uint8_t* r = block + n + 4;
    for (int i = 0; i < 4; ++i) {
        // A zero byte is drawn again, since XOR with zero would leave the bytes it covers
        // unchanged.
        do
            r[i] = static_cast<uint8_t>(rand() & 0xFF);
        while (r[i] == 0);
    }
    mask(block, n + 4, r);
    char* encoded = Base64Encode(block, n + 8, nullptr);
    wipe(block, n + 8);
    ufree(block);
    return encoded;
}

char* DecodeCredentialData(const char* encoded)
{
    if (encoded == nullptr)
        return nullptr;
    size_t m = 0;
    uint8_t* block = Base64Decode(encoded, strlen(encoded), &m);
    if (block == nullptr)
        return nullptr;
    // Shorter input cannot hold the check and the random bytes, and m - 8 below would wrap around.
    if (m < 8) {
        wipe(block, m);
        ufree(block);
        return nullptr;
    }
    uint8_t r[4];
    memcpy(r, block + m - 4, 4);
    mask(block, m - 4, r);
    uint32_t stored;
    memcpy(&stored, block + m - 8, 4);
    // Clearing the last 8 bytes also terminates the text, so the block itself can be returned as a
    // C string.
    memset(block + m - 8, 0, 8);
    if (checkValue(block, m - 8) != stored) {
        wipe(block, m);
        ufree(block);
        return nullptr;
    }
    return reinterpret_cast<char*>(block);
}

void FreeCredentialDataBuffer(char* buffer)
{
    if (buffer == nullptr)
        return;
    wipe(buffer, strlen(buffer));
    ufree(buffer);
}

// Zeroes the result first, so the pointers stay null after a bad file. Lines without '=' and
// unknown keys are skipped, and the last of several equal keys wins.
int DwexLoadCredentialsFromFile(DWEX_CREDENTIALS* credentials, const char* fileName)
{
    if (credentials == nullptr || fileName == nullptr)
        return EINVAL;
    memset(credentials, 0, sizeof *credentials);
    FILE* f = fopen(fileName, "re");
    if (f == nullptr)
        return errno != 0 ? errno : ENOENT;
    std::string format, user, password;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) >= 0) {
        std::string s = trim(line);
        if (s.empty() || s[0] == '#' || s[0] == ';')
            continue;
        // Splits at the first '=', so "password=ab==" keeps "ab==" and Base64 padding survives.
        size_t eq = s.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(s.substr(0, eq));
        std::string value = trim(s.substr(eq + 1));
        if (key == "credfmt")
            format = value;
        else if (key == "user")
            user = value;
        else if (key == "password")
            password = value;
    }
    if (line != nullptr) {
        // The buffer belongs to getline, hence free rather than ufree, and cap covers all of it,
        // including remains of longer earlier lines.
        wipe(line, cap);
        free(line);
    }
    fclose(f);
    if ((format != "plain" && format != "encoded") || user.empty() || password.empty()) {
        wipe(&password[0], password.size());
        return EINVAL;
    }
    credentials->Type = format == "plain" ? DWEX_CRED_PLAIN : DWEX_CRED_ENCODED;
    credentials->pszUserName = dupText(user);
    credentials->pszPassword = dupText(password);
    wipe(&password[0], password.size());
    if (credentials->pszUserName == nullptr || credentials->pszPassword == nullptr) {
        DwexFreeLoadedCredentials(credentials);
        return ENOMEM;
    }
    return 0;
}

int DwexSaveCredentialsToFile(const DWEX_CREDENTIALS* credentials, const char* fileName)
{
    if (credentials == nullptr || fileName == nullptr || credentials->pszUserName == nullptr ||
        credentials->pszPassword == nullptr ||
        (credentials->Type != DWEX_CRED_PLAIN && credentials->Type != DWEX_CRED_ENCODED))
        return EINVAL;
    // Scrambling returns null for an empty text, so an empty plain name or password ends in EINVAL
    // below.
    char* user = credentials->Type == DWEX_CRED_PLAIN ? EncodeCredentialData(credentials->pszUserName)
                                                       : dupText(credentials->pszUserName);
    char* password = credentials->Type == DWEX_CRED_PLAIN ? EncodeCredentialData(credentials->pszPassword)
                                                           : dupText(credentials->pszPassword);
    if (user == nullptr || password == nullptr) {
        FreeCredentialDataBuffer(user);
        FreeCredentialDataBuffer(password);
        return EINVAL;
    }
    std::string text = "# Management processor credentials\ncredfmt=encoded\nuser=";
    text += user;
    text += "\npassword=";
    text += password;
    text += "\n";
    FreeCredentialDataBuffer(user);
    FreeCredentialDataBuffer(password);

    // A private file under a fresh name, then renamed over the target: nobody sees a
    // partial file and a planted link is never followed.
    std::string temp;
    int rc = 0;
    int fd = -1;
    // Only a name that already exists earns another try, at most 16 in all; other errors end the
    // loop with errno intact for the code below.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = std::string(fileName) + ".tmp" + std::to_string(getpid()) + "." + std::to_string(rand());
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        rc = errno != 0 ? errno : EIO;
    } else {
        // fchmod sets the mode whatever the umask was, and fsync puts the data on disk before the
        // rename makes it visible.
        if (fchmod(fd, 0600) != 0 || !writeAll(fd, text) || fsync(fd) != 0)
            rc = errno != 0 ? errno : EIO;
        // close can report a late write error; it counts only if no earlier step failed, so the
        // first cause is the one returned.
        if (close(fd) != 0 && rc == 0)
            rc = errno;
        if (rc == 0 && rename(temp.c_str(), fileName) != 0)
            rc = errno;
        if (rc != 0)
            unlink(temp.c_str());
    }
    wipe(&text[0], text.size());
    return rc;
}

// Only for pairs whose texts came from dupText, as they are released with ufree. The structure
// stays with the caller, and the nulled pointers make a second call harmless.
void DwexFreeLoadedCredentials(DWEX_CREDENTIALS* credentials)
{
    if (credentials == nullptr)
        return;
    FreeCredentialDataBuffer(const_cast<char*>(credentials->pszUserName));
    FreeCredentialDataBuffer(const_cast<char*>(credentials->pszPassword));
    credentials->pszUserName = nullptr;
    credentials->pszPassword = nullptr;
}
