// Dropping the rights a root-owned program was started with, once it has
// opened its devices. Shared by every program that opens the bus.
#pragma once

// Sets real, effective and saved group ids to the real group id, then the
// user ids to the real user id, and checks that the rights cannot be
// regained. Returns the user id now in force.
// When the platform refuses, it prints "<who>: Dropping to the real user id
// failed: <reason>" on standard error and ends the process with status 1:
// a program must never go on with raised rights it meant to give up.
int dropToRealUser(const char *who);
