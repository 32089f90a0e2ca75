// The attribute words the stand-in read of host files, kept so that a file asked about again,
// unchanged, is not read again (the update reads each target's word when it compares the folder
// and again when it moves the new file onto it).
#pragma once

#include <functional>
#include <sys/stat.h>
#include <time.h>

#include "jxplat/wintypes.h"

namespace jxplat {

// The clock a read of a word is judged by: the coarse real-time clock, which the host stamps status
// changes with (no system call). Taken before the read.
struct timespec AttributeMemoClock();

// The word kept for the file of `status` (a file or folder, no link): `marked` tells whether the
// stand-in had marked it at all. False when nothing is kept for this identity and change time.
bool RecallAttributeWord(const struct stat& status, bool& marked, DWORD& value);
// Keeps what a read that began at `readStart` (AttributeMemoClock) found of the file of `status`,
// the status taken before that read. Kept only when the status's change time lies further before
// `readStart` than the host's time stamps can blur: then every change after the read (of the word,
// the permissions, by any process, through any name of the file) carries a later change time.
void KeepAttributeWord(const struct stat& status, const struct timespec& readStart, bool marked, DWORD value);
// Forgets the word of a file that this process changed or deleted.
void ForgetAttributeWord(const struct stat& status);

// Tests: the clock the reads are judged by (empty: the host's).
void SetAttributeMemoClockForTesting(std::function<struct timespec()> clock);
// How many words were read from the host.
unsigned long AttributeWordReads();
void NoteAttributeWordRead();

} // namespace jxplat
