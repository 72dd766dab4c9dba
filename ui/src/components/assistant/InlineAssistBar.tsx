// The bar above a console's editor or a table's rows in which the user asks the
// Assistant for a change and accepts or rejects what it proposes.

import { useEffect, useRef } from 'react';
import { useStore } from 'zustand';
import { answerApproval } from '../../stores/assistant/assistantChat';
import { acceptInline, closeInline, continueInline, generateInline, setInlinePrompt } from '../../stores/assistant/assistantInline';
import { AGENT_NAMES, assistantStore, type InlineAsk } from '../../stores/assistant/assistantStore';
import type { Tab } from '../../stores/tabs/tabsStore';
import { formatCount } from '../../lib/format';
import { Button } from '../ui/Button';
import { KeyHint } from '../ui/KeyHint';
import { conditionChangeSummary, dryRunText, lineChangeSummary, lineDiff } from './proposalSummaries';
import { useDryRun } from './useDryRun';
import './inline.css';

function inEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return !!target.closest('input, textarea, button, .monaco-editor, [contenteditable="true"]');
}

/** Escape and Enter while the bar shows, as the window's keys. */
function useBarKeys(ask: InlineAsk, promptRef: React.RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target instanceof HTMLElement ? e.target : null;
      if (target?.closest('[role="menu"], [role="dialog"], [role="listbox"]')) return;
      if (e.key === 'Escape') {
        if (ask.state === 'ask' && target !== promptRef.current) return;
        e.preventDefault();
        closeInline(ask.tabId);
      } else if (e.key === 'Enter' && ask.state === 'review' && !e.ctrlKey && !e.metaKey && !inEditable(e.target)) {
        e.preventDefault();
        acceptInline(ask.tabId);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [ask.state, ask.tabId, promptRef]);
}

function ReviewSummary({ ask, tab }: { ask: InlineAsk; tab: Tab }) {
  const proposal = ask.proposal ?? '';
  const dryRun = useDryRun(
    tab.connection.id,
    tab.database,
    ask.kind === 'filter' ? ask.table : null,
    ask.kind === 'filter' ? { kind: 'filter', table: ask.table, code: proposal } : null,
  );
  const quoted = `“${ask.prompt.trim()}”`;
  if (ask.kind === 'script') {
    const diff = lineDiff(ask.original, proposal);
    return (
      <span className="inline-text">
        {quoted} · <b>{lineChangeSummary(diff.added.length, diff.removed)}</b>
      </span>
    );
  }
  const countText =
    dryRun === null
      ? null
      : dryRun.state === 'done'
        ? `${formatCount(dryRun.count)} ${dryRun.count === 1 ? 'row matches' : 'rows match'}`
        : dryRunText(dryRun);
  return (
    <span className="inline-text">
      {quoted} · <b>{conditionChangeSummary(ask.original, proposal)}</b>
      {countText ? <span className={dryRun?.state === 'error' ? 'text-danger' : undefined}> · {countText}</span> : null}
    </span>
  );
}

/** The bar of the tab's ask of that kind; nothing while there is none. */
export function InlineAssistBar({ tab, kind }: { tab: Tab; kind: InlineAsk['kind'] }) {
  const ask = useStore(assistantStore, (s) => (s.inline[tab.id]?.kind === kind ? s.inline[tab.id] : null));
  const agent = useStore(assistantStore, (s) => s.agent);
  const promptRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ask?.state === 'ask') promptRef.current?.focus();
  }, [ask?.state]);
  if (!ask) return null;
  return <Bar ask={ask} tab={tab} agentName={AGENT_NAMES[agent]} promptRef={promptRef} />;
}

function Bar({
  ask,
  tab,
  agentName,
  promptRef,
}: {
  ask: InlineAsk;
  tab: Tab;
  agentName: string;
  promptRef: React.RefObject<HTMLInputElement | null>;
}) {
  useBarKeys(ask, promptRef);
  const filter = ask.kind === 'filter';
  const close = () => closeInline(ask.tabId);
  let body: React.ReactNode;
  let buttons: React.ReactNode;
  if (ask.state === 'ask') {
    body = (
      <span className="inline-prompt">
        <input
          ref={promptRef}
          value={ask.prompt}
          placeholder={filter ? 'Describe the rows you want, in words' : 'Describe the change to this SQL'}
          aria-label={filter ? 'Describe the condition' : 'Describe the change'}
          spellCheck={false}
          onChange={(e) => setInlinePrompt(ask.tabId, e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void generateInline(ask.tabId);
            }
          }}
        />
        <span className="inline-agent">{agentName}</span>
      </span>
    );
    buttons = (
      <>
        <Button size="sm" variant="primary" disabled={ask.prompt.trim() === ''} onClick={() => void generateInline(ask.tabId)}>
          Generate <KeyHint keys="⏎" />
        </Button>
        <Button size="sm" variant="ghost" onClick={close}>
          Cancel <KeyHint keys="Esc" />
        </Button>
      </>
    );
  } else if (ask.state === 'working' && ask.approval) {
    const a = ask.approval;
    body = (
      <span className="inline-text">
        <b>{agentName}</b> wants to read {a.limit} rows from {a.database}
        {a.table ? `.${a.table}` : ''}; their values go to {a.provider}.
      </span>
    );
    buttons = (
      <>
        <Button size="sm" variant="primary" onClick={() => answerApproval(a.requestId, 'once')}>
          Allow once
        </Button>
        <Button size="sm" variant="ghost" onClick={() => answerApproval(a.requestId, 'deny')}>
          Deny
        </Button>
      </>
    );
  } else if (ask.state === 'working') {
    body = (
      <span className="inline-text">
        <span className="assistant-spinner spin" aria-hidden /> <b>{agentName}</b>{' '}
        {ask.step ? `· ${ask.step}…` : filter && tab.kind === 'table' ? `is reading ${ask.table}…` : 'is reading the SQL…'}
      </span>
    );
    buttons = (
      <Button size="sm" variant="ghost" onClick={close}>
        Stop <KeyHint keys="Esc" />
      </Button>
    );
  } else if (ask.state === 'error') {
    body = (
      <span className="inline-text text-danger" title={ask.error ?? undefined}>
        {ask.error}
      </span>
    );
    buttons = (
      <>
        <Button size="sm" variant="ghost" onClick={() => continueInline(ask.tabId)}>
          Continue in Assistant
        </Button>
        <Button size="sm" variant="ghost" onClick={close}>
          Close <KeyHint keys="Esc" />
        </Button>
      </>
    );
  } else {
    body = <ReviewSummary ask={ask} tab={tab} />;
    buttons = (
      <>
        <Button size="sm" variant="ghost" onClick={() => continueInline(ask.tabId)}>
          Continue in Assistant
        </Button>
        <Button size="sm" variant="ghost" onClick={close}>
          Reject <KeyHint keys="Esc" />
        </Button>
        <Button size="sm" variant="primary" onClick={() => acceptInline(ask.tabId)}>
          Accept <KeyHint keys="⏎" />
        </Button>
      </>
    );
  }
  return (
    <div className={`inline-assist is-${ask.state}`} role="group" aria-label="Ask the Assistant">
      {body}
      <span className="console-toolbar-spacer" />
      {buttons}
    </div>
  );
}
