// One agent message of the transcript: its tool steps, approval cards and text, the
// text split into prose, proposal cards and code.

import { AlertCircle, Ban, Check, ChevronDown, ChevronRight, Eye } from 'lucide-react';
import { memo, useMemo, useState } from 'react';
import { answerApproval } from '../../stores/assistant/assistantChat';
import {
  AGENT_NAMES,
  openPanel,
  type AgentMessage,
  type ApprovalPart,
  type SessionFrame,
  type ToolStep,
} from '../../stores/assistant/assistantStore';
import { Button } from '../ui/Button';
import { SqlText } from '../ui/SqlText';
import { parseAnswer } from './answerParsing';
import { ProposalCard } from './ProposalCard';
import { ProseText } from './ProseText';

function StepIcon({ state }: { state: ToolStep['state'] }) {
  if (state === 'run') return <span className="assistant-spinner spin" aria-hidden />;
  if (state === 'denied') return <Ban size={13} aria-hidden className="text-muted" />;
  if (state === 'error') return <AlertCircle size={13} aria-hidden className="text-danger" />;
  return <Check size={13} aria-hidden className="text-ok" />;
}

function StepRow({ step }: { step: ToolStep }) {
  const [open, setOpen] = useState(false);
  const running = step.state === 'run';
  return (
    <div className={`assistant-step is-${step.state}`}>
      <button type="button" className="assistant-step-row" aria-expanded={open} onClick={() => setOpen(!open)}>
        <StepIcon state={step.state} />
        <span className="assistant-step-label">
          {step.label}
          {running ? '…' : ''}
        </span>
        {!running && step.meta ? (
          <span className={`assistant-step-meta ${step.state === 'error' ? 'text-danger' : ''}`}>{step.meta}</span>
        ) : null}
        <span className="console-toolbar-spacer" />
        {open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
      </button>
      {open ? (
        <pre className="assistant-step-details">
          {`pelmora.${step.call}`}
          {step.out ? `\n→ ${step.out}` : ''}
        </pre>
      ) : null}
    </div>
  );
}

export function approvalHeadline(agent: string, request: { limit: number; database: string; table: string | null }): string {
  const where = request.table ? `${request.database}.${request.table}` : request.database;
  return `${agent} wants to read ${request.limit} ${request.limit === 1 ? 'row' : 'rows'} from ${where}`;
}

function ApprovalCard({ session, part }: { session: SessionFrame; part: ApprovalPart }) {
  return (
    <div className="assistant-approval" role="group" aria-label="Permission request">
      <div className="assistant-approval-text">
        <Eye size={14} aria-hidden />
        <span>
          <b>{approvalHeadline(AGENT_NAMES[session.agent], part)}</b>. Their values will be sent to {part.provider}.
        </span>
      </div>
      <div className="assistant-approval-buttons">
        <Button size="sm" variant="primary" onClick={() => answerApproval(part.requestId, 'once')}>
          Allow once
        </Button>
        <Button size="sm" onClick={() => answerApproval(part.requestId, 'always')}>
          Always on {session.connectionName}
        </Button>
        <Button size="sm" variant="ghost" onClick={() => answerApproval(part.requestId, 'deny')}>
          Deny
        </Button>
      </div>
    </div>
  );
}

// A streamed answer re-renders as it grows: the paragraphs that did not change are kept.
const Prose = memo(ProseText);

const TextBlock = memo(function TextBlock({
  session,
  messageId,
  blockId,
  text,
}: {
  session: SessionFrame;
  messageId: string;
  blockId: string;
  text: string;
}) {
  const segments = useMemo(() => parseAnswer(text), [text]);
  return (
    <>
      {segments.map((segment, i) => {
        if (segment.kind === 'prose')
          return segment.text.split(/\n{2,}/).map((paragraph, j) => <Prose key={`${i}:${j}`} text={paragraph} />);
        if (segment.kind === 'proposal')
          return <ProposalCard key={i} session={session} cardId={`${messageId}:${blockId}:${i}`} proposal={segment.proposal} />;
        return <SqlText key={i} sql={segment.code} className="assistant-code" />;
      })}
    </>
  );
});

export const AgentMessageView = memo(function AgentMessageView({ session, message }: { session: SessionFrame; message: AgentMessage }) {
  const empty = message.parts.length === 0;
  return (
    <div className="assistant-agent">
      <div className="assistant-agent-line">
        {AGENT_NAMES[message.agent]}
        {message.model ? ` · ${message.model}` : ''}
      </div>
      {message.parts.map((part, i) => {
        if (part.kind === 'steps')
          return (
            <div key={i} className="assistant-steps">
              {part.steps.map((step) => (
                <StepRow key={step.stepId} step={step} />
              ))}
            </div>
          );
        if (part.kind === 'approval') return <ApprovalCard key={part.requestId} session={session} part={part} />;
        return <TextBlock key={part.blockId} session={session} messageId={message.id} blockId={part.blockId} text={part.text} />;
      })}
      {message.stopped ? <div className="assistant-muted">Stopped. Nothing was changed.</div> : null}
      {message.error !== null ? (
        <div className="assistant-error" role="alert">
          {message.error}
          {/\bmodel\b/i.test(message.error) ? (
            <>
              {' '}
              <button type="button" className="link-button" onClick={() => openPanel('setup')}>
                Choose another model
              </button>
            </>
          ) : null}
        </div>
      ) : null}
      {message.done && empty && message.error === null && !message.stopped ? (
        <div className="assistant-muted">No answer came back.</div>
      ) : null}
    </div>
  );
});
