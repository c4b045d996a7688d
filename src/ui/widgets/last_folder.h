#pragma once
// The last folder each file control used, stored in the settings under the
// key of the control's owner window or frame and the control's name.
#include <QString>

#include <string>
#include <utility>
#include <vector>

class QObject;

// The component's owner: the nearest ancestor that is a window or that was
// marked with MarkAsOwner (a frame); null when there is none.
QObject* ComponentOwner(const QObject* component);
// Marks a frame as the owner of the controls on it (their settings keys
// begin with the frame's name).
void MarkAsOwner(QObject* frame);
// The settings key of the component: the owner's name followed directly by
// the component's name; empty when the component is null or has no owner.
QString LastFolderKey(const QObject* component);
// The stored folder of the component (stored settings only, not the command
// line); empty when none, when the component is null or has no owner.
QString LoadLastFolder(const QObject* component);
// Stores the folder of `file_name` (up to and including its last "/") under
// the component's key; nothing for a null component, one without owner, or
// a file name without folder, nor when that folder is stored already.
void SaveLastFolder(const QString& file_name, const QObject* component);

// The folders of a window's file controls, gathered and then stored in one
// write of the settings file, so that a window that remembers several
// folders waits for the disk once.
class TLastFolders {
public:
    // The folder of `file_name` under the component's key, as
    // SaveLastFolder would store it; nothing for an empty file name.
    void Add(const QString& file_name, const QObject* component);
    // Stores those that differ from what the settings hold, all in one
    // write; none when nothing changed. Throws what the settings' write
    // throws.
    void Save();
    // Save, for a window that closes whatever the settings do: a failure
    // goes to the log, and the folders are not remembered.
    void SaveOrLog();

private:
    std::vector<std::pair<std::wstring, std::wstring>> folders;
};

// The user's documents folder, where the program proposes the files it
// writes for people (reports); the home folder when there is none. Always an
// absolute path.
QString DocumentsFolder();
// `folder` when it is an absolute path of an existing folder, else
// `fallback`. A relative folder would mean the process's working folder,
// which is never where the user keeps files.
QString UsableFolder(const QString& folder, const QString& fallback);
// The component's stored folder (LoadLastFolder) while it is usable, else
// `fallback`.
QString LastFolderOr(const QObject* component, const QString& fallback);
