// The dry-run count of a proposed condition, for the views that show it.

import { useEffect } from 'react';
import { useStore } from 'zustand';
import { dryRunCount, dryRunKey, dryRunsStore } from '../../stores/assistant/assistantProposals';
import { profilesStore } from '../../stores/connections/profilesStore';
import type { Proposal } from './answerParsing';
import type { DryRunResult } from './proposalSummaries';

/** The dry-run count of a condition on a table, started when first shown. */
export function useDryRun(connectionId: string, database: string, table: string | null, proposal: Proposal | null): DryRunResult | null {
  const sessionId = useStore(profilesStore, (s) => s.sessions[connectionId]?.sessionId ?? null);
  const key = proposal && table && sessionId && proposal.kind === 'filter' ? dryRunKey(sessionId, database, table, proposal) : null;
  const result = useStore(dryRunsStore, (s) => (key ? (s.results[key] ?? null) : null));
  useEffect(() => {
    if (key && proposal) dryRunCount(connectionId, database, table, proposal);
    // The key names everything the count depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return result;
}
