// The model and effort of the chosen agent, with a field for a model the agent does
// not list.

import { useState } from 'react';
import { useStore } from 'zustand';
import { AGENT_NAMES, assistantStore, isValidModelName, setEffort, setModel, type AgentId } from '../../stores/assistant/assistantStore';
import { Select, type SelectOption } from '../ui/Select';

const DEFAULT = '\u0000default';
const OTHER = '\u0000other';
const PLACEHOLDERS: Record<AgentId, string> = {
  claude: 'Any model name, e.g. claude-sonnet-5',
  codex: 'Any model name, e.g. gpt-6-luna',
};

export function ModelPicker({ agent }: { agent: AgentId }) {
  const info = useStore(assistantStore, (s) => s.agents?.find((a) => a.id === agent) ?? null);
  const choice = useStore(assistantStore, (s) => s.modelChoice[agent]);
  const name = AGENT_NAMES[agent];
  const models = info?.models ?? [];
  const listed = choice.model === null || models.some((m) => m.id === choice.model);
  const [custom, setCustom] = useState<string | null>(() => (listed ? null : choice.model));
  const customOpen = custom !== null || !listed;
  const customText = custom ?? choice.model ?? '';

  const defaultModel = info?.defaultModel ? (models.find((m) => m.id === info.defaultModel) ?? null) : null;
  const defaultName = info?.defaultModel ? (defaultModel?.name ?? info.defaultModel) : null;
  const chosen = choice.model !== null ? (models.find((m) => m.id === choice.model) ?? null) : null;

  const modelOptions: SelectOption[] = [
    { value: DEFAULT, label: defaultName ? `Default · ${defaultName}` : 'Default' },
    ...models.map((m, i) => ({ value: m.id, label: m.name, description: m.description, separatorBefore: i === 0 })),
    { value: OTHER, label: 'Other model…', separatorBefore: true },
  ];
  const modelValue = customOpen ? OTHER : (choice.model ?? DEFAULT);
  const modelFace = customOpen
    ? 'Other model…'
    : choice.model === null
      ? `Default · ${defaultName ?? `${name}'s own`}`
      : (chosen?.name ?? choice.model);

  const effectiveDefaultEffort =
    choice.model === null ? (info?.defaultEffort ?? defaultModel?.defaultEffort ?? null) : (chosen?.defaultEffort ?? null);
  const modelEfforts = (choice.model === null ? defaultModel : chosen)?.efforts ?? [];
  const efforts = modelEfforts.length > 0 ? modelEfforts : (info?.efforts ?? []);
  const effortOptions: SelectOption[] = [
    { value: DEFAULT, label: effectiveDefaultEffort ? `Default · ${effectiveDefaultEffort}` : 'Default' },
    ...efforts.map((e, i) => ({ value: e, label: e, separatorBefore: i === 0 })),
  ];
  const effortFace = `Effort ${choice.effort ?? effectiveDefaultEffort ?? 'default'}`;

  const invalid = customText.trim() !== '' && !isValidModelName(customText.trim());
  const commitCustom = () => {
    const text = customText.trim();
    if (text === '') setModel(agent, null);
    else if (isValidModelName(text)) setModel(agent, text);
  };

  return (
    <div className="model-picker">
      <div className="model-picker-row">
        <Select
          label="Model"
          value={modelValue}
          face={modelFace}
          options={modelOptions}
          onChange={(v) => {
            if (v === OTHER) {
              setCustom(choice.model ?? '');
              return;
            }
            setCustom(null);
            setModel(agent, v === DEFAULT ? null : v);
          }}
        />
        <span className="model-picker-effort">
          <Select
            label="Effort"
            value={choice.effort ?? DEFAULT}
            face={effortFace}
            options={effortOptions}
            onChange={(v) => setEffort(agent, v === DEFAULT ? null : v)}
          />
        </span>
      </div>
      {customOpen ? (
        <div className="model-picker-custom">
          <label className="sr-only" htmlFor="assistant-model-name">
            Model name
          </label>
          <input
            id="assistant-model-name"
            className={`field-input data-text ${invalid ? 'is-invalid' : ''}`}
            aria-invalid={invalid}
            value={customText}
            placeholder={PLACEHOLDERS[agent]}
            spellCheck={false}
            onChange={(e) => setCustom(e.target.value)}
            onBlur={commitCustom}
            onKeyDown={(e) => {
              if (e.key === 'Enter') commitCustom();
            }}
          />
          {invalid ? <span className="text-danger">Letters, digits and . _ : / [ ] - @ only.</span> : null}
        </div>
      ) : null}
      <p className="assistant-muted">
        {info?.defaultModel ? `Default follows your ${name} setting. ` : `Default is whatever ${name} picks. `}A faster, cheaper model is
        enough for most conditions; a stronger one or more effort helps with joins, window functions and multi-statement SQL. Applies from
        the next message.
      </p>
    </div>
  );
}
