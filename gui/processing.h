// Runs of the desktop program: Start, Stop, the processing thread and the
// progress display.
#pragma once

class MainWindow;

// The Start command (button "&Start", menu "&Start Processing").
void startProcessing(MainWindow& window);
// The Stop command (button "St&op", menu "Sto&p Processing").
void stopProcessing();
// At close: requests a stop when a run is active and waits until its
// processing thread has ended, so no output is being written afterwards.
void finishProcessingBeforeExit();
// True from Start until the processing thread of every job has returned
// (after its completion box or viewer).
bool processingBusy();
