// SPDX-License-Identifier: MIT
// A program that does nothing: a small ELF file for the version reader's tests.
int main() { return 0; }
