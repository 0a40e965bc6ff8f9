// The temporary folder an installer or uninstaller writes its log and its private folders in
// (the WebView2 bootstrapper's, the uninstaller's copy and what it moves out), found, judged and
// held by the program's start-up before anything is written there.
//
// Found: the folder the process was given (GetTempPathW: TMP or TEMP, which the person sets, for an
// elevated run too), else the person's own as the system makes it, "<local application data>\Temp"
// with the local application data asked of the shell. Judged where it leads, every link followed,
// by the install folder's rule (installpathsetting.h): the person's own area wherever it is
// redirected is theirs; another vendor's folder, a system folder, another person's or the host's
// root is refused, and nothing is made, written or deleted there. The first one accepted is held
// (opened at its judged place, sharing no deletion, so that neither it nor a folder above it can
// be renamed or replaced on Windows) until the process ends, handed down to the base library
// (kzbase::HandDownTemporaryFolder, which the log and the private folders use), and TMP and TEMP
// are set to its judged place: every later step of this program and of the programs it starts
// uses that one text.
//
// Main thread, at start-up, before any other thread exists.
#pragma once

#include <string>
#include <vector>

namespace runplaces {

// The person's local application data folder as the shell names it (never the LOCALAPPDATA
// variable, which the person sets for an elevated run too), asked once for the process: the
// temporary folder's fallback, the journals' folder and the settings folder lie in it, and each is
// judged where it leads when it is used. Empty when the shell cannot name it.
std::wstring PersonsLocalAppData();

// Settles the temporary folder as above. Returns the lines the log should hold once it is open: why
// a folder was refused, and which one the run writes in instead. No folder accepted: nothing is
// handed down but the refusal (no log file, no private folder), and TMP and TEMP stay as given.
std::vector<std::string> SettleTemporaryFolder();

// Finds the person's journals' folder, "<local application data>\Varnholt\Journals" with the local
// application data asked of the shell, judges where it leads as the temporary folder is judged, and
// hands the place judged down to the run's journals (empty when refused: no person's journal is
// kept or looked for there). Returns why it was refused, for the log; empty when it was not. The
// folder is not held for the run: the journals' code opens it, and each journal, as itself each
// time it uses them.
std::string SettlePersonsJournalFolder();

}  // namespace runplaces
