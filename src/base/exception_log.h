#pragma once

// Appends "message\t\tY-M-D-h-m-s" to AudioDecoderLog_YYYYMMDD.txt beside the
// module. Any thread; no lock. An entry that cannot be written is lost.
void WriteExceptionLog(const char* message);
