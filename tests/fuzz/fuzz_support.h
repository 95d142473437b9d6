// fuzz_support.h -- one interpreter per fuzzing process, with the package
// loaded, and a way to run a command over fuzzer bytes.
#ifndef ZOV_FUZZ_SUPPORT_H
#define ZOV_FUZZ_SUPPORT_H

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The process's interpreter; created and initialised on first use.
Tcl_Interp *FuzzInterp();

// Runs the script prefix `command` with one more word, the bytes as a byte
// array; returns the Tcl status. The result stays in the interpreter.
int FuzzRun(const char *command, const uint8_t *data, size_t size);

// The interpreter result as bytes (a byte array's bytes).
std::string FuzzResultBytes();

// Evaluates once the Tcl file `name` that lies in the folder of `here`
// (pass __FILE__); aborts when it fails.
void FuzzLoadScript(const char *here, const char *name);

// After FuzzRun of a checking script: aborts (a finding) when the script
// failed with a message beginning "MISMATCH"; other failures are input the
// transformation refused. Resets the interpreter result.
void FuzzCheck(int status);

#endif
