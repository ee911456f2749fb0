// The one way to read a whole file a user names as input: a regular file, or "-" for standard
// input (which may be a pipe or a FIFO, since the user asked for it).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Reads the whole of `name` into *bytes. A folder, a FIFO, a socket or a device given by its name
// is refused by what it is (a FIFO without a writer would wait forever; read one as standard
// input: "- < NAME"), as is a file larger than maxbytes (by its size, before reading it); a file
// whose size the system does not know (/proc) is read to its end. False with *error (one line
// starting with the name, `what` saying what the file should be: "a particle file") when it
// cannot be read. Standard input is waited for a tenth of a second at a time, so that a set stop
// flag (a signal) ends the wait: false then too.
bool readinputfile(const std::string& name, const char* what, uint64_t maxbytes, std::string* bytes,
                   std::string* error, const std::atomic<bool>* stop = nullptr);
