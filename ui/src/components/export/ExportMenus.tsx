// The Export menus: of a console result (CSV, JSON) and of a table tab (every
// matching row or the page on screen, each as CSV or JSON).

import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Download } from 'lucide-react';
import { Button } from '../ui/Button';
import type { ExportFormat, TableExportScope } from '../../stores/transfer/exports';

export function ResultExportMenu({ onExport }: { onExport: (format: ExportFormat) => void }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button variant="ghost" size="sm" title="Export this result">
          <Download size={13} /> Export
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
          <DropdownMenu.Item className="menu-item" onSelect={() => onExport('csv')}>
            CSV
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={() => onExport('json')}>
            JSON
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function TableExportMenu({
  onExport,
  showLabel = true,
}: {
  onExport: (scope: TableExportScope, format: ExportFormat) => void;
  showLabel?: boolean;
}) {
  const group = (scope: TableExportScope, heading: string) => (
    <DropdownMenu.Group>
      <DropdownMenu.Label className="menu-heading">{heading}</DropdownMenu.Label>
      <DropdownMenu.Item className="menu-item" onSelect={() => onExport(scope, 'csv')}>
        CSV
      </DropdownMenu.Item>
      <DropdownMenu.Item className="menu-item" onSelect={() => onExport(scope, 'json')}>
        JSON
      </DropdownMenu.Item>
    </DropdownMenu.Group>
  );
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button variant="ghost" size="sm" title="Export rows to CSV or JSON">
          <Download size={13} />
          {showLabel ? ' Export' : null}
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
          {group('all', 'Every row the filter matches')}
          <DropdownMenu.Separator className="menu-separator" />
          {group('page', 'This page only')}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
