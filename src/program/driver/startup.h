// The program's frame: start-up, phrase entry, the closing message and the
// exit handler.
#pragma once

#include <cstddef>

// The whole program, from the opened console to the closing message.
void PilkProgram();

// The size of the program's data segment: a machine that holds it must
// have room for it.
std::size_t PilkDataBytes();

void StartUp();
// Detects the memory managers, reserves their free memory (EMS first) and
// reads the lists of handles and blocks.
void StartMemoryManagers();
void ShowClosingMessage();
void ExitCleanup();
