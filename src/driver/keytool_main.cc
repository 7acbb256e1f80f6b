/*
 * Runs the key tool with standard input passed in explicitly.
 */
#include <cstdio>

#include "decrypt/keytool.h"

int main(int argc, char** argv) { return fwdecrypt::run_keytool(argc, argv, stdin); }
