// Rich edit cases that use the clipboard: typing, selecting and pasting, read-only and password
// fields, limits of a paste, menu commands. The clipboard belongs to the whole display: these run
// under the test program's display lock, one at a time with every other window case. Needs an X
// display.
#include <gtest/gtest.h>

#include <windows.h>

#include <richedit.h>

#include <string>

#include "paintmanager.h"
#include "richeditui.h"
#include "richedittestutil.h"
#include "txtwinhost.h"
#include "uitesthelpers.h"

using namespace SkinUI;
using namespace richedittest;

TEST(RichEdit, TypingSelectingAndPastingThroughWindowMessages) {
  for (const bool rich : {false, true}) {
    SCOPED_TRACE(rich ? "rich" : "plain");
    std::wstring layout = kOneLine;
    if (rich) layout.replace(layout.find(L"rich=\"false\""), 12, L"rich=\"true\"");
    RichEditWindow w(layout);
    ASSERT_NE(w.edit, nullptr);
    ASSERT_NE(w.edit->GetTxtHost(), nullptr) << "no text services";
    w.Click(w.edit);
    ASSERT_TRUE(w.edit->IsFocused());

    w.Type(L"hello");
    EXPECT_EQ(Text(w.edit), L"hello");
    EXPECT_GE(w.notes.Count(L"textchanged"), 5);
    EXPECT_GE(w.notes.Count(L"keydown"), 5);

    // Shift+Home selects the typed word; typing replaces the selection.
    w.PressWith({VK_SHIFT}, VK_HOME);
    CHARRANGE sel{};
    Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
    EXPECT_EQ(sel.cpMin, 0);
    EXPECT_EQ(sel.cpMax, 5);
    w.Type(L"ab");
    EXPECT_EQ(Text(w.edit), L"ab");

    // Ctrl+V pastes at the caret; the menu's copy puts the selection on the clipboard.
    ASSERT_TRUE(PutOnClipboard(w.hwnd(), L" pasted"));
    w.PressWith({VK_CONTROL}, 'V');
    EXPECT_EQ(Text(w.edit), L"ab pasted");
    w.edit->SelectAll();
    w.edit->RunMenuCommand(CRichEditUI::kMenuCopy);
    EXPECT_EQ(ClipboardText(w.hwnd()), L"ab pasted");
    w.edit->RunMenuCommand(CRichEditUI::kMenuClear);
    EXPECT_EQ(Text(w.edit), L"");
    // Shift+Insert pastes too; a single-line field takes the clipboard's first line only.
    ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"first\r\nsecond"));
    w.PressWith({VK_SHIFT}, VK_INSERT);
    EXPECT_EQ(Text(w.edit), L"first");
  }
}

TEST(RichEdit, ReadOnlyTakesNoTypingAndStaysReadOnly) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"fixed\" readonly=\"true\"/>"
      L"</VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  w.edit->SetAttribute(L"readonly", L"false");
  EXPECT_TRUE(w.edit->IsReadOnly());
  w.Click(w.edit);
  w.Type(L"zz");
  ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"pasted"));
  w.PressWith({VK_CONTROL}, 'V');
  EXPECT_EQ(Text(w.edit), L"fixed");
}

TEST(RichEdit, MaxCharLimitsTypingAndBelowOneMeansTheDefaultEitherWay) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" maxchar=\"4\"/>"
      L"<RichEdit name=\"early\" maxchar=\"0\"/></VerticalLayout>");
  ASSERT_NE(w.edit->GetTxtHost(), nullptr);
  w.Click(w.edit);
  w.Type(L"abcdefg");
  EXPECT_EQ(Text(w.edit), L"abcd");
  // A limit changed once the text services exist reaches them too.
  w.edit->SetAttribute(L"maxchar", L"6");
  w.Type(L"efghij");
  EXPECT_EQ(Text(w.edit), L"abcdef");

  // "maxchar" below 1 before the host existed and after: the same limit, and text goes in.
  auto* early = static_cast<CRichEditUI*>(w.manager().FindControl(L"early"));
  ASSERT_NE(early->GetTxtHost(), nullptr);
  EXPECT_EQ(early->GetTxtHost()->GetMaxLength(), 32767);
  EXPECT_EQ(Send(early, EM_GETLIMITTEXT), 32767);
  w.edit->SetAttribute(L"maxchar", L"-3");
  EXPECT_EQ(w.edit->GetTxtHost()->GetMaxLength(), 32767);
  EXPECT_EQ(Send(w.edit, EM_GETLIMITTEXT), 32767);
  w.Click(early);
  w.Type(L"typed");
  EXPECT_EQ(Text(early), L"typed");
  // A paste stops at the limit as typing does.
  early->SetAttribute(L"maxchar", L"8");
  ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"0123456789"));
  early->RunMenuCommand(CRichEditUI::kMenuPaste);
  EXPECT_EQ(Text(early), L"typed012");
}

TEST(RichEdit, PasswordFieldIsMaskedAndNeverCopied) {
  RichEditWindow w(
      L"<VerticalLayout bkcolor=\"#FFFFFFFF\">"
      L"<RichEdit name=\"edit\" height=\"40\" password=\"true\" textcolor=\"#FF000000\"/>"
      L"<RichEdit name=\"plain\" height=\"40\" textcolor=\"#FF000000\"/>"
      L"</VerticalLayout>");
  auto* plain = static_cast<CRichEditUI*>(w.manager().FindControl(L"plain"));
  w.Click(w.edit);
  w.Type(L"WWWWWWWW");
  plain->SetText(L"WWWWWWWW");
  EXPECT_EQ(Text(w.edit), L"WWWWWWWW");
  w.Repaint();
  // The same text drawn masked leaves far less ink than in clear.
  const int masked = CountPixels(w.hwnd(), w.edit->GetPos(), RGB(0, 0, 0), 60);
  const int clear = CountPixels(w.hwnd(), plain->GetPos(), RGB(0, 0, 0), 60);
  EXPECT_GT(clear, 40);
  EXPECT_LT(masked, clear / 2);

  ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"before"));
  w.edit->SelectAll();
  w.edit->RunMenuCommand(CRichEditUI::kMenuCopy);
  w.PressWith({VK_CONTROL}, 'C');
  w.edit->RunMenuCommand(CRichEditUI::kMenuCut);
  EXPECT_EQ(ClipboardText(w.hwnd()), L"before");
  EXPECT_EQ(Text(w.edit), L"WWWWWWWW");
}

TEST(RichEdit, MenuCommandsReachOnlyTheFocusedControl) {
  RichEditWindow w(
      L"<VerticalLayout><RichEdit name=\"edit\" text=\"all of it\"/>"
      L"<Button name=\"other\"/></VerticalLayout>");
  CHARRANGE sel{};
  ::SendMessageW(w.hwnd(), WM_COMMAND, CRichEditUI::kMenuSelectAll, 0);
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMax - sel.cpMin, 0) << "an unfocused control took a menu command";
  w.Click(w.edit);
  ::SendMessageW(w.hwnd(), WM_COMMAND, CRichEditUI::kMenuSelectAll, 0);
  Send(w.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(sel.cpMin, 0);
  EXPECT_GE(sel.cpMax, 9);
  ::SendMessageW(w.hwnd(), WM_COMMAND, CRichEditUI::kMenuCut, 0);
  EXPECT_EQ(Text(w.edit), L"");
  ::SendMessageW(w.hwnd(), WM_COMMAND, CRichEditUI::kMenuUndo, 0);
  EXPECT_EQ(Text(w.edit), L"all of it");
}

TEST(RichEdit, PasteReplacesOnlyTheSelectionAndKeepsLineBreaksInMultiLineFields) {
  for (const wchar_t* rich : {L"true", L"false"}) {
    SCOPED_TRACE(rich);
    RichEditWindow w(std::wstring(L"<VerticalLayout><RichEdit name=\"edit\" text=\"ab\" rich=\"") +
                     rich + L"\"/></VerticalLayout>");
    w.Click(w.edit);
    CHARRANGE between{1, 1};
    Send(w.edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&between));
    ASSERT_TRUE(PutOnClipboard(w.hwnd(), L"one\r\ntwo"));
    w.PressWith({VK_CONTROL}, 'V');
    EXPECT_EQ(Text(w.edit), L"aone\rtwob");
  }
}
