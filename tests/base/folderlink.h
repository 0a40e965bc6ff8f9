// A folder link (or a file link) a test makes and takes away again: the link only, never what it
// leads to. Shared by the tests of the path rules and the end-to-end cases of both programs. Test
// thread only.
#pragma once

#include <map>
#include <string>

class FolderLink {
 public:
  // Makes `link` lead to the folder `target`. Windows makes it with CreateSymbolicLinkW (which
  // needs the privilege or developer mode). Wine 8 answers that call with success and makes
  // nothing; the link is then made on the host, as its "ln -s" makes one, which Wine follows as
  // Windows follows a link and reports as a reparse point. The link stands when this returns.
  FolderLink(std::wstring link, std::wstring target);
  // Removes the link itself: a recursive delete through it would empty its target.
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

  // True when the link stands and leads to a folder.
  bool Made() const;
  const std::wstring& Path() const { return link_; }

 private:
  std::wstring link_;
};

// A link to a file, made as FolderLink makes one. Wine reports such a host link as a plain file
// (no reparse point) and follows it even when asked to open the link itself.
class FileLink {
 public:
  FileLink(std::wstring link, std::wstring target);
  // Removes the link itself, when this object made it.
  ~FileLink();
  FileLink(const FileLink&) = delete;
  FileLink& operator=(const FileLink&) = delete;

  // True when this object made the link and something answers at its path.
  bool Made() const;

 private:
  std::wstring link_;
  bool made_ = false;
};

// Renames `from` to `to` on the host, as a program of the host's would: under Wine a Windows handle
// that shares no deletion does not stop it (Windows refuses such a rename). False when not under
// Wine on Linux, or the rename fails.
bool MoveOnHost(const std::wstring& from, const std::wstring& to);

// Every entry below `folder`, by its path relative to it: "folder", "link" (a link or junction, not
// entered), or "file " and its bytes ("file ro " for a read-only one): what a test compares before
// and after a change that must leave what a link leads to untouched.
std::map<std::wstring, std::string> TreeOf(const std::wstring& folder, const std::wstring& below = L"");

// Removes `folder` and everything below it, read-only files too. A link in it (or `folder` itself,
// when it is one) goes as itself: what it leads to is never entered. std::filesystem's removal
// here takes a link for what it leads to, empties that, and can go round without end on Wine.
void RemoveTree(const std::wstring& folder);
