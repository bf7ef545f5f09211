// The program's frame: start-up, phrase entry, the closing message and the
// exit handler.
#pragma once

// The whole program, from the opened console to the closing message.
void PilkProgram();
void StartUp();
void ShowPrompt();
void ShowClosingMessage();
void ExitCleanup();
