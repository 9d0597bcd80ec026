/*
 * Fills one method table from every area's Register function on first use and keeps it for the
 * life of the program.
 */
#include "bridge/methods.h"

namespace velkor::desktop {

namespace {

MethodTable buildTable() {
  MethodTable table;
  // One line per area file.
  RegisterAppMethods(table);
  RegisterSettingsMethods(table);
  RegisterAddonsMethods(table);
  RegisterCatalogMethods(table);
  RegisterDiagnosticsMethods(table);
  RegisterProfilesMethods(table);
  RegisterBackupsMethods(table);
  RegisterSharingMethods(table);
  RegisterQueueMethods(table);
  RegisterImportExportMethods(table);
  RegisterUpdateMethods(table);
  RegisterHistoryMethods(table);
  return table;
}

}  // namespace

const MethodTable& Methods() {
  // C++ initialises a local static once even when threads race here.
  static const MethodTable table = buildTable();
  return table;
}

}  // namespace velkor::desktop
