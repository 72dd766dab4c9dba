// The two graph catalog commands, read by the Explorer's Graphs folders and the
// editor's completion.

import type * as T from '../../lib/types';
import { invoke } from './invoke';

export const graphClient = {
  graphCatalog: (sessionId: string, database: string) => invoke<T.GraphCatalog>('graph_catalog', { sessionId, database }),
  graphLabelProperties: (sessionId: string, database: string, graph: string, label: string) =>
    invoke<string[]>('graph_label_properties', { sessionId, database, graph, label }),
};
