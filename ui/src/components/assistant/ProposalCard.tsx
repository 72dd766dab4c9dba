// A proposal in the chat: a condition for a table's WHERE field or SQL for a console,
// with what it writes, its dry-run count, and the actions that use it.

import { Check, Copy, FileCode2, Filter, SquareTerminal, TriangleAlert } from 'lucide-react';
import { useStore } from 'zustand';
import {
  applyConditionProposal,
  copyProposal,
  openProposalInConsole,
  undoConditionProposal,
} from '../../stores/assistant/assistantProposals';
import { AGENT_NAMES, type SessionFrame } from '../../stores/assistant/assistantStore';
import { profilesStore } from '../../stores/connections/profilesStore';
import { dryRunText } from './proposalSummaries';
import type { Proposal } from './answerParsing';
import { detectWrites } from './writeDetection';
import { useDryRun } from './useDryRun';
import { Button } from '../ui/Button';
import { ConnectionBadge } from '../ui/ConnectionBadge';
import { KeyHint } from '../ui/KeyHint';
import { SqlText } from '../ui/SqlText';

const unique = <T,>(items: T[]) => [...new Set(items)];

export function ProposalCard({ session, cardId, proposal }: { session: SessionFrame; cardId: string; proposal: Proposal }) {
  const color = useStore(profilesStore, (s) => s.profiles.find((p) => p.id === session.connectionId)?.color ?? null);
  const isCondition = proposal.kind === 'filter';
  const title = isCondition ? 'Condition' : 'SQL';
  const table = proposal.table ?? session.table;
  const target = !isCondition || !table ? session.database : `${session.database}.${table}`;
  const writes = isCondition ? [] : detectWrites(proposal.code);
  const writtenTables = unique(writes.flatMap((w) => (w.table ? [w.table] : [])));
  const commands = unique(writes.map((w) => w.command));
  const dryRun = useDryRun(session.connectionId, session.database, isCondition ? table : null, isCondition ? proposal : null);
  const applied = session.applied[cardId];

  return (
    <div className="proposal-card">
      <div className="proposal-head">
        {isCondition ? <Filter size={13} aria-hidden /> : <FileCode2 size={13} aria-hidden />}
        <span className="proposal-title">{title}</span>
        <ConnectionBadge id={session.connectionId} name={session.connectionName} color={color} size="dot" />
        <span className="proposal-target">
          {target} on {session.connectionName}
          {writtenTables.length > 0 ? ` · writes ${writtenTables.join(', ')}` : ''}
        </span>
        <span className="console-toolbar-spacer" />
        {isCondition ? (
          <Button
            size="icon-xs"
            variant="ghost"
            aria-label="Open in console"
            title="Open in console"
            onClick={() => openProposalInConsole(session, cardId, proposal)}
          >
            <SquareTerminal size={13} />
          </Button>
        ) : null}
        <Button
          size="icon-xs"
          variant="ghost"
          aria-label={`Copy ${title.toLowerCase()}`}
          title="Copy"
          onClick={() => void copyProposal(proposal)}
        >
          <Copy size={13} />
        </Button>
      </div>
      {writes.length > 0 ? (
        <div className="proposal-warning">
          <TriangleAlert size={13} aria-hidden />
          <span>
            Writes to {writtenTables.length > 0 ? writtenTables.map((t) => `${session.database}.${t}`).join(', ') : session.database} on{' '}
            {session.connectionName} with{' '}
            {commands.map((c, i) => (
              <span key={c}>
                {i > 0 ? ', ' : ''}
                <code>{c}</code>
              </span>
            ))}
            . {AGENT_NAMES[session.agent]} did not run it; it runs only when you press Run in the console.
          </span>
        </div>
      ) : null}
      <SqlText sql={proposal.code} className="proposal-code" />
      <div className="proposal-foot">
        {isCondition ? (
          dryRun ? (
            <span
              className={dryRun.state === 'error' ? 'text-danger' : 'assistant-muted'}
              title={dryRun.state === 'error' ? dryRun.message : undefined}
            >
              {dryRun.state === 'done' ? <Check size={12} aria-hidden /> : null} {dryRunText(dryRun)}
            </span>
          ) : null
        ) : (
          <span className="assistant-muted">Not run</span>
        )}
        <span className="console-toolbar-spacer" />
        {applied ? (
          <>
            <span className="text-ok proposal-applied">
              <Check size={12} aria-hidden /> {applied.kind === 'query' ? 'Applied' : 'Opened in console'}
            </span>
            {applied.kind === 'query' ? (
              <Button size="sm" variant="ghost" onClick={() => undoConditionProposal(session, cardId)}>
                Undo
              </Button>
            ) : null}
          </>
        ) : isCondition ? (
          <Button
            size="sm"
            variant="primary"
            data-proposal-primary
            disabled={!table}
            title={table ? undefined : "The proposal doesn't name its table"}
            onClick={() => applyConditionProposal(session, cardId, proposal)}
          >
            Apply condition <KeyHint keys="Ctrl ⏎" />
          </Button>
        ) : (
          <Button size="sm" variant="primary" data-proposal-primary onClick={() => openProposalInConsole(session, cardId, proposal)}>
            Open in console <KeyHint keys="Ctrl ⏎" />
          </Button>
        )}
      </div>
    </div>
  );
}
