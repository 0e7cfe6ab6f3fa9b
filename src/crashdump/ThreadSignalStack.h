#pragma once

namespace crashdump {

// Every thread the process starts gets an alternate signal stack of its own before its routine runs (this
// library wraps pthread_create), so that the crash handler also runs for a stack overflow.

// Gives the calling thread an alternate signal stack unless it has one; true when it has one.
bool ensureAlternateStack();
// Whether the calling thread has an alternate signal stack.
bool hasAlternateStack();

} // namespace crashdump
