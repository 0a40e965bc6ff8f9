// CControlFactory: makes a control from its class name, as the dialog builder reads each tag of a
// layout file. Names compare with 'A'..'Z' folded to lower case ("CButtonUI", "cbuttonui" and
// "CBUTTONUI" are one row). The rows are fixed when the one factory is built; a row whose control
// class is not part of the program yet has no creator and answers null, as an unknown name does.
// The core fills the rows of its own two classes. A control library, which links against this
// one and not the other way round, fills its rows at start-up through SetCreator (its own
// registration function calls it once per class), so the core never names a control it does not
// contain.
//
// The factory is a function-local static built on first use (thread-safe initialisation) and
// destroyed at exit. The caller owns every control it creates; the factory keeps no reference.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "uistring.h"

namespace SkinUI {

class CControlUI;

// A control class's static FactoryCreate: a new control owned by the caller, or null.
using ControlCreator = CControlUI* (*)();

class CControlFactory {
 public:
  struct Row {
    const wchar_t* className;  // as written in layout files; stored lower-cased
    ControlCreator create;     // null while the class does not exist
  };

  static CControlFactory& Instance();
  // A factory over other rows; the program uses Instance(). Tests use it to observe creation.
  explicit CControlFactory(const std::vector<Row>& rows);
  virtual ~CControlFactory();

  // A new control of the named class, or null for an unknown name or a row without a creator.
  CControlUI* CreateByClassName(CUIString className) const;

  // Sets the creator of an existing row (any case of its name); false for a name without a row,
  // which stays unknown. UI thread, before layouts are built.
  bool SetCreator(std::wstring_view className, ControlCreator create);
  // SetCreator for each row in turn; false when any of them was refused (the others are set).
  bool SetCreators(std::initializer_list<Row> rows);

  // Whether the name has a row (whatever its creator); for the builder's diagnostics and tests.
  bool HasRow(std::wstring_view className) const;
  // The program's rows in registration order.
  static const std::vector<Row>& Rows();

 private:
  CControlFactory(const CControlFactory&) = delete;
  CControlFactory& operator=(const CControlFactory&) = delete;

  std::map<std::wstring, ControlCreator> creators_;  // lower-case class name -> creator
};

}  // namespace SkinUI
