// Status and filtering of the extensions dialog's list.

import type { AvailableExtension } from '../../lib/adminRecords';

export type ExtensionStatus = 'available' | 'installed' | 'update';
export type ExtensionShow = 'all' | 'installed' | 'update';

export function extensionStatus(ext: AvailableExtension): ExtensionStatus {
  if (ext.installedVersion === null) return 'available';
  if (ext.defaultVersion !== null && ext.defaultVersion !== ext.installedVersion) return 'update';
  return 'installed';
}

export const extensionStatusLabels: Record<ExtensionStatus, { text: string; tone: 'muted' | 'ok' | 'warn' }> = {
  available: { text: 'not installed', tone: 'muted' },
  installed: { text: 'installed', tone: 'ok' },
  update: { text: 'update available', tone: 'warn' },
};

export function filterExtensions(list: AvailableExtension[], search: string, show: ExtensionShow): AvailableExtension[] {
  const needle = search.trim().toLowerCase();
  return list
    .filter((ext) => {
      const status = extensionStatus(ext);
      if (show === 'installed' && status === 'available') return false;
      if (show === 'update' && status !== 'update') return false;
      return needle === '' || ext.name.toLowerCase().includes(needle) || (ext.comment ?? '').toLowerCase().includes(needle);
    })
    .sort((a, b) => a.name.localeCompare(b.name));
}
