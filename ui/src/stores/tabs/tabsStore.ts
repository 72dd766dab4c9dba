// The open tabs of the editor area and the whole state of table tabs: description,
// current page of rows, filter, ordering, paging, pending edits and their commit.
// One interface over the files beside it.

export {
  activeTab,
  hasPendingEdits,
  pendingEditCount,
  tableTabId,
  tabsStore,
  type ActivityTab,
  type CellMap,
  type ConsoleTab,
  type DiagramTab,
  type Tab,
  type TableTab,
  type TabsState,
} from './tabState';
export * from './tabOpening';
export * from './tableData';
export * from './tableEdits';
