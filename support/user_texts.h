// Every text the user sees, as code page 1252 bytes. A hex escape is closed by splitting the literal
// where a hex digit follows it ("ge\xf6" "ffnet").
#pragma once

namespace wimzel::texts {

// Window and application.
inline constexpr char kAppTitle[] = "Wimzel";
inline constexpr char kWindowCaption[] = "Tarvio Wimzel";
inline constexpr char kInitialStatus[] = "labStatus";  // the status line before the first phase

// Status line, in the order of the launch sequence.
inline constexpr char kBackupClient[] = "Registry sichern (TheBat)";
inline constexpr char kBackupPlugin[] = "Registry sichern (BayesFilter)";
inline constexpr char kImportClient[] = "Registry importieren (TheBat)";
inline constexpr char kImportPlugin[] = "Registry importieren (BayesFilter)";
inline constexpr char kRebasePluginList[] = "TBPlugIn.ini wird angepasst...";
inline constexpr char kRebaseClient[] = "Registry Pfade anpassen (TheBat)";
inline constexpr char kRebasePlugin[] = "Registry Pfade anpassen (Bayes Filter)";
inline constexpr char kLoadPositions[] = "Fensterpositionen laden...";
inline constexpr char kStartClient[] = "TheBat starten";
inline constexpr char kClientEnded[] = "TheBat wurde beendet";
inline constexpr char kExportClient[] = "Registry exportieren (TheBat)";
inline constexpr char kExportPlugin[] = "Registry exportieren (BayesFilter)";
inline constexpr char kSavePositions[] = "Fensterpositionen sichern";
inline constexpr char kCleanUp[] = "Registry aufr\xe4umen";

// Errors of the registry layer, the INI layer and the snapshot file; %s is the name or path.
inline constexpr char kWrongKind[] = "Ung\xfcltiger Datentyp f\xfcr '%s'";
inline constexpr char kNotRead[] = "Konnte Daten f\xfcr '%s' nicht holen";
inline constexpr char kNotWritten[] = "Konnte Daten f\xfcr '%s' nicht setzen";
inline constexpr char kKeyNotCreated[] = "Erzeugung von Schl\xfcssel %s misslungen";
inline constexpr char kIniNotWritten[] = "nach %s kann nicht geschrieben werden";
inline constexpr char kFileNotCreated[] = "Datei %s kann nicht erstellt werden";
inline constexpr char kFileNotOpened[] = "Datei %s kann nicht ge\xf6" "ffnet werden";

// Removing a key failed.
inline constexpr char kRemoveKeyFailed[] =
    "Der folgende Schl\xfcssel konnte nicht aus der Registry entfernt werden: ";
inline constexpr char kRemoveKeyCaption[] = "Registry: Schl\xfcssel l\xf6schen";
// Another program kept changing a key while it was to be moved: the key stays where it was. %s is its path.
inline constexpr char kKeyChangedWhileMoving[] =
    "Der folgende Schl\xfcssel wurde w\xe4hrend des Verschiebens von einem anderen Programm ge\xe4ndert und "
    "bleibt an seinem Platz:\r%s\rBeenden Sie das andere Programm und starten Sie Wimzel erneut.";

// Import could not start the registry editor.
inline constexpr char kImportFailedClient[] =
    "Die Registry f\xfcr TheBat! (tb1.reg) konnte nicht importiert werden!";
inline constexpr char kImportFailedPlugin[] =
    "Die Registry f\xfcr Bayes Filter (bf1.reg) konnte nicht importiert werden!";
inline constexpr char kImportCheckEditor[] =
    "Pr\xfc" "fen Sie, ob 'regedit.exe' auf Ihrem System verf\xfc" "gbar ist ";
inline constexpr char kImportCheckClientFile[] = "und ob die Datei 'tb1.reg' korrekt ist";
inline constexpr char kImportCheckPluginFile[] = "und ob die Datei 'bf1.reg' korrekt ist";

// Export was not written.
inline constexpr char kExportFailedClient[] =
    "Die Registry f\xfcr TheBat! (tb1.reg) konnte nicht exportiert werden!";
inline constexpr char kExportFailedPlugin[] =
    "Die Registry f\xfcr Bayes Filter (bf1.reg) konnte nicht exportiert werden!";
inline constexpr char kExportNotSaved[] = "Die Einstellungen dieser Sitzung sind nicht gesichert.";
inline constexpr char kExportCheckDrive[] =
    "Pr\xfc" "fen Sie, ob das Laufwerk beschreibbar ist, und wiederholen Sie den Export.";
// The registry editor could not be started for an export; the system's error text follows the first line.
inline constexpr char kExportEditorNotStarted[] = "'regedit.exe' konnte nicht gestartet werden: ";
inline constexpr char kExportCheckEditor[] =
    "Pr\xfc" "fen Sie, ob 'regedit.exe' auf Ihrem System verf\xfc" "gbar ist, und wiederholen Sie den Export.";
// An error the system has no text for: its code follows.
inline constexpr char kErrorCode[] = "Fehlercode ";

// Holding back the end of the Windows session.
inline constexpr char kSavingSession[] = "Wimzel sichert die Einstellungen dieser Sitzung.";

// A second launcher for the same session.
inline constexpr char kAlreadyRunning[] = "Wimzel l\xe4uft bereits.";
inline constexpr char kNothingChanged[] = "Dieser Start wurde beendet; es wurde nichts ver\xe4ndert.";

// Importing a carried file: a damaged newest generation, entries outside the carried key. %s are file
// names, then the key.
inline constexpr char kDamagedOlderLoaded[] =
    "Die Datei %s ist besch\xe4" "digt und wurde nicht importiert; geladen wurde %s.";
inline constexpr char kDamagedNoWholeOlder[] =
    "Die Datei %s ist besch\xe4" "digt, und es gibt keine vollst\xe4ndige \xe4ltere Fassung. Importiert wurde, was "
    "lesbar ist.";
inline constexpr char kOutsideLeftOut[] =
    "Die Datei %s enth\xe4lt Eintr\xe4ge au\xdf" "erhalb von %s; sie wurden nicht importiert:";
inline constexpr char kOutsideMore[] = "und %s weitere";
inline constexpr char kOutsideNothingImported[] =
    "Es konnte keine gepr\xfc" "fte Kopie der Datei geschrieben werden; aus ihr wurde nichts importiert.";

// A run cut off earlier: finished at the next start, or named where it lies.
inline constexpr char kSaveCutOffSession[] = "Unterbrochene Sitzung sichern";
inline constexpr char kOtherStickRun[] =
    "Auf diesem Computer wurde eine Wimzel-Sitzung aus %s (gestartet %s) nicht beendet. Starten Sie Wimzel "
    "einmal von dort, damit ihre Einstellungen gesichert werden.";
inline constexpr char kOwnStickFileUnread[] =
    "Die Datei %s dieses Sticks ist da, kann aber gerade nicht gelesen werden. Auf diesem Computer wurde eine "
    "Wimzel-Sitzung aus diesem Ordner (gestartet %s) nicht beendet; sie wird gesichert, sobald die Datei wieder "
    "lesbar ist. Starten Sie Wimzel dann erneut.";
inline constexpr char kCutOffElsewhere[] =
    "Die letzte Sitzung (auf %s, Benutzer %s, gestartet %s) wurde nicht beendet. Ihre Einstellungen sind noch "
    "auf jenem Computer; sie kommen hierher zur\xfc" "ck, sobald Wimzel dort noch einmal startet.";
inline constexpr char kCutOffClientRuns[] =
    "TheBat aus der unterbrochenen Sitzung l\xe4uft noch. Beenden Sie TheBat und starten Sie Wimzel erneut.";
inline constexpr char kCutOffSavedBeside[] =
    "Wimzel lief seit der unterbrochenen Sitzung (gestartet %s) schon anderswo; die Dateien tb1.reg und "
    "bf1.reg sind neuer. Die Einstellungen der unterbrochenen Sitzung wurden daher unter neuen Namen "
    "gesichert: %s";

// A note whose launcher still runs, in another Windows session of this user.
inline constexpr char kRunUnderWayElsewhere[] =
    "Eine Wimzel-Sitzung dieses Benutzers l\xe4uft gerade an anderer Stelle, etwa in einer zweiten Anmeldung an "
    "diesem Computer. Beenden Sie sie dort und starten Sie Wimzel dann erneut.";

// Another stick's cut-off run, parked so this start can go on: folder and start of that run.
inline constexpr char kParkCutOffSession[] = "Unterbrochene Sitzung beiseitelegen";
inline constexpr char kParkedOtherRun[] =
    "Auf diesem Computer lag eine nicht beendete Wimzel-Sitzung aus %s (gestartet %s). Sie wurde beiseitegelegt "
    "und wird beim n\xe4" "chsten Start jenes Sticks gesichert.";
inline constexpr char kDroppedOtherRun[] =
    "Auf diesem Computer lag eine nicht beendete Wimzel-Sitzung aus %s (gestartet %s), in der TheBat noch nicht "
    "gestartet war. Ihre Einstellungen sind auf jenem Stick; sie wurden hier entfernt.";
// A run of a copy of this folder, which bears the same id: its folder and start.
inline constexpr char kParkedCopyRun[] =
    "Auf diesem Computer lag eine nicht beendete Wimzel-Sitzung aus %s (gestartet %s), die dieser Ordner nicht als "
    "eigene f\xfchrt: Sie stammt von einer Kopie dieses Ordners mit derselben Kennung. Sie wurde beiseitegelegt und "
    "wird beim n\xe4" "chsten Start jener Kopie gesichert. Dieser Ordner hat nun eine eigene Kennung.";
// A run from this folder, whose stick file was lost, that the folder's files do not prove its own: the stick
// file's name, the run's start, the stick file's name.
inline constexpr char kParkedUnprovenRun[] =
    "Die Datei %s dieses Ordners fehlte. Auf diesem Computer lag eine nicht beendete Wimzel-Sitzung aus diesem "
    "Ordner (gestartet %s), die ihm nicht sicher zuzuordnen ist: Er enth\xe4lt die Dateien nicht mehr, mit denen "
    "sie begann. Ihre Einstellungen wurden beiseitegelegt und bleiben auf diesem Computer; kein anderer Stick "
    "erh\xe4lt sie. Sie werden gesichert, sobald Wimzel hier mit der fr\xfcheren Datei %s dieses Ordners startet, "
    "etwa aus einer Sicherung zur\xfc" "ckgelegt.";
// This stick's own parked run cannot come back: its start, then the carried key that is in the way.
inline constexpr char kParkedNotBack[] =
    "Die beiseitegelegte Sitzung dieses Sticks (gestartet %s) konnte nicht zur\xfc" "ckgeholt werden: neben %s "
    "liegt eine \xe4ltere Sicherung.";

}  // namespace wimzel::texts
