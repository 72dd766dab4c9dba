// The schema diagram's backend work: reading a schema's tables and keys, and
// writing the drawn diagram to an SVG file the user picks.

import { saveFileDialog } from '../../lib/bridge';
import type { SchemaDiagram } from '../../lib/diagramLayout';
import { ipcClient } from '../ipc/ipcClient';

export function readSchemaDiagram(sessionId: string, database: string, schema: string): Promise<SchemaDiagram> {
  return ipcClient.schemaDiagram(sessionId, database, schema);
}

/**
 * Asks where to save and writes the document there. Answers the path, or null
 * when the user dismissed the dialog; rejects with the error text.
 */
export async function exportDiagramSvg(defaultPath: string, contents: () => string): Promise<string | null> {
  const path = await saveFileDialog({ defaultPath, filters: [{ name: 'SVG', extensions: ['svg'] }] });
  if (!path) return null;
  await ipcClient.saveSvg(path, contents());
  return path;
}
