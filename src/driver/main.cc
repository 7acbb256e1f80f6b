/*
 * Runs the upgrade; a returned -1 reaches the caller as 255.
 */
#include "driver/upgrade_driver.h"

int main(int argc, char** argv) { return fwdecrypt::run_upgrade(argc, argv); }
