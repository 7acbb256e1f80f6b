#include <cstdio>

#include "host/keytool.h"

int main(int argc, char** argv) { return fwdecrypt::run_keytool(argc, argv, stdin); }
